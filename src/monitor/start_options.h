// What the program hands the HTTP monitor at start (module.h, server.h).
//
//   host, port   where to listen (--listen [ADDR:]PORT)
//   web_config   --web-config FILE: TLS and users; empty for plain HTTP
//   record       --record's pattern as given; its files are read back into
//                the history at start. Empty without --record
//   say          where the server's warnings go while it runs (a reloaded
//                web config it cannot take, ...), from its thread: the
//                program's own warning lines; nullptr: stderr
#pragma once

#include <string>

namespace monitor {

struct StartOptions {
  std::string host = "127.0.0.1";
  int port = 0;
  std::string web_config;
  std::string record;
  void (*say)(const std::string& warning) = nullptr;
};

}  // namespace monitor
