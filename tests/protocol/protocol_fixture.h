// The host's protocol code on the scripted line, against a fake instrument
// that answers on the test console's virtual clock.
#pragma once

#include <gtest/gtest.h>

#include "com1.h"
#include "fake_instrument.h"

class ProtocolTest : public ::testing::Test {
 protected:
  std::string row(int y) const { return testing_support::trimmed_row(con_, y); }

  console::TestConsole con_;
  pc::ScriptedLine line_;
  testing_support::Com1 com1_{line_};
  testing_support::FakeInstrument inst_{line_, con_};
};
