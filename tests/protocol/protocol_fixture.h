// The host's protocol code on the scripted line, against a fake instrument
// that answers on the test console's virtual clock.
#pragma once

#include <gtest/gtest.h>

#include "board.h"
#include "fake_instrument.h"
#include "ser.h"

class ProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::board().reset();
    pc::board().attach_line(1, &line);
    OPENSER(1);
  }
  void TearDown() override {
    CLOSESER(1);
    pc::board().attach_line(1, nullptr);
  }
  // Text of window row Y, trailing blanks removed.
  std::string row(int y) const {
    std::string r = con.row(y);
    r.erase(r.find_last_not_of(' ') + 1);
    return r;
  }

  console::TestConsole con;
  pc::ScriptedLine line;
  testing_support::FakeInstrument inst{line, con};
};
