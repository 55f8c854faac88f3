// The host's protocol code on the scripted line, against a fake instrument
// that answers on the test console's virtual clock.
#pragma once

#include <gtest/gtest.h>

#include "com1.h"
#include "fake_instrument.h"

class ProtocolTest : public ::testing::Test {
 protected:
  std::string row(int y) const { return testing_support::trimmed_row(con, y); }

  console::TestConsole con;
  pc::ScriptedLine line;
  testing_support::Com1 com1{line};
  testing_support::FakeInstrument inst{line, con};
};
