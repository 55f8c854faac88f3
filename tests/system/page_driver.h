// The live page in headless Chromium, driven by tests/browser/page_driver.py
// over two pipes: one JSON command a line to it, one JSON answer a line
// back (the commands are listed there). The browser runs until the driver is
// destroyed; what it downloads lands in downloads().
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "process.h"

namespace systest {

class PageDriver {
 public:
  // Waits (bounded) until the browser is up; CHROMIUM_OPTIONS are added to
  // the browser's own.
  explicit PageDriver(const std::vector<std::string>& chromium_options = {});
  ~PageDriver();
  PageDriver(const PageDriver&) = delete;
  PageDriver& operator=(const PageDriver&) = delete;

  // Whether the browser started; else log() says why.
  bool ok() const { return ok_; }
  // The value of the answer to COMMAND (a JSON object), as JSON text; nullopt
  // when the command failed or went unanswered within TIMEOUT (error() says
  // which).
  std::optional<std::string> ask(const std::string& command, ms timeout = 60s);
  // The usual commands.
  bool open(const std::string& url) { return ask(R"({"do":"open","url":)" + json_quote(url) + "}").has_value(); }
  bool wait(const std::string& js, int seconds = 15);
  std::optional<std::string> eval(const std::string& js) {
    return ask(R"({"do":"eval","js":)" + json_quote(js) + "}");
  }
  bool click(const std::string& css) { return ask(R"({"do":"click","css":)" + json_quote(css) + "}").has_value(); }
  // The path of the file the click on CSS downloaded.
  std::optional<std::string> download(const std::string& css);
  std::optional<std::string> shown() { return ask(R"({"do":"shown"})"); }
  bool screenshot(const std::string& path);
  // Every request of the page from now on carries NAME: VALUE.
  bool header(const std::string& name, const std::string& value) {
    return ask(R"({"do":"header","name":)" + json_quote(name) + R"(,"value":)" + json_quote(value) + "}")
        .has_value();
  }

  const std::string& error() const { return error_; }
  // What the driver, chromedriver and Chromium wrote on stderr.
  std::string log() const { return read_file(dir_.file("driver.log")); }
  std::string downloads() const { return dir_.file("downloads"); }

  // TEXT as a JSON string; VALUE (a JSON string) as its text, for the
  // escapes the driver writes.
  static std::string json_quote(const std::string& text);
  static std::string json_unquote(const std::string& value);
  // The members of the object KEY in JSON (one without objects inside), as
  // name -> value text: "points":{"1":49,"3":48} -> {"1": "49", "3": "48"}.
  static std::map<std::string, std::string> members(const std::string& json, const std::string& key);

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string pending_;
  std::string error_;
  bool ok_ = false;
};

}  // namespace systest
