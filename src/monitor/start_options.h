// What the program hands the HTTP monitor at start (module.h, server.h).
//
//   host, port   where to listen (--listen [ADDR:]PORT)
//   web_config   --web-config FILE: TLS and users; empty for plain HTTP
//   record       --record's pattern as given; its files are read back into
//                the history at start. Empty without --record
#pragma once

#include <string>

namespace monitor {

struct StartOptions {
  std::string host = "127.0.0.1";
  int port = 0;
  std::string web_config;
  std::string record;
};

}  // namespace monitor
