/*
 * Forks the driver as a child process with its stdin and stdout on two pipes, then speaks a line
 * protocol with it. Each command passes through ask(), which writes one line, collects bytes in
 * pending_ up to a newline and unwraps the value of the answer. The constructor calls it with an
 * empty command to take the greeting, and the destructor sends a last "quit" before it reaps the
 * child. The static helpers turn text into JSON strings and pick values out of answers without a
 * full parser.
 */
#include "page_driver.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include "json.h"

namespace systest {

namespace {

// Loops because a pipe may take only part of the text. A failed write isn't reported here; ask()
// notices it by the answer that doesn't come.
void write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

PageDriver::PageDriver(const std::vector<std::string>& chromium_options) {
  ::mkdir(downloads().c_str(), 0755);
  int in[2], out[2];
  // Close-on-exec drops the child's original pipe ends at execv, while the dup2 copies on 0 and 1
  // stay open. Otherwise the driver would hold the write end of its own stdin and never see it
  // close.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
  // Made before the fork: the child calls nothing that allocates.
  const std::string log = dir_.file("driver.log");
  const std::string dl = downloads();
  // The pointers borrow from dl and chromium_options, so both must stay unchanged until the fork
  // has copied them.
  std::vector<const char*> argv = {TAMBRIXOLE_PAGE_DRIVER, dl.c_str()};
  for (const auto& o : chromium_options) argv.push_back(o.c_str());
  argv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    // A process group of its own: chromedriver and Chromium go with it.
    ::setpgid(0, 0);
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(err, 2);
    ::signal(SIGPIPE, SIG_DFL);
    ::execv(TAMBRIXOLE_PAGE_DRIVER, const_cast<char* const*>(argv.data()));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  to_ = in[1];
  from_ = out[0];
  if (pid_ < 0) return;
  // The first line says the browser is up.
  ok_ = ask("", 60s).has_value();
}

PageDriver::~PageDriver() {
  if (pid_ <= 0) return;
  if (ok_) ask(R"({"do":"quit"})", 15s);
  ::close(to_);
  ::close(from_);
  const bool ended = wait_until([&] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; }, 15s);
  // The negative pid signals the whole group the child made with setpgid, so the browser goes too;
  // the second waitpid then reaps the driver.
  if (!ended) {
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::optional<std::string> PageDriver::ask(const std::string& command, ms timeout) {
  error_.clear();
  if (!command.empty()) write_all(to_, command + "\n");
  // One deadline for the whole answer: output that arrives in pieces doesn't extend it.
  const auto deadline = steady::now() + timeout;
  std::size_t end;
  while ((end = pending_.find('\n')) == std::string::npos) {
    const auto left = std::chrono::duration_cast<ms>(deadline - steady::now()).count();
    pollfd p{from_, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) {
      error_ = "no answer to " + command;
      return std::nullopt;
    }
    char buf[65536];
    const ssize_t n = ::read(from_, buf, sizeof buf);
    if (n <= 0) {
      error_ = "the driver ended; its log:\n" + log();
      return std::nullopt;
    }
    pending_.append(buf, static_cast<std::size_t>(n));
  }
  const std::string line = pending_.substr(0, end);
  // Bytes after the newline stay in pending_ for the next call.
  pending_.erase(0, end + 1);
  static const std::string yes = R"({"ok":true,"value":)";
  // Matches the driver's exact spacing and key order. From {"ok":true,"value":42}, 22 characters,
  // the 19 of the prefix and the closing brace go, leaving 42.
  if (line.starts_with(yes) && line.ends_with("}")) return line.substr(yes.size(), line.size() - yes.size() - 1);
  error_ = command + ": " + line;
  return std::nullopt;
}

bool PageDriver::wait(const std::string& js, int seconds) {
  // Allows 30 s beyond the page's own limit, so 15 gives 45 s and the driver can report its
  // timeout itself.
  return ask(R"({"do":"wait","js":)" + json_quote(js) + R"(,"seconds":)" + std::to_string(seconds) + "}",
             ms(seconds * 1000 + 30'000))
      .has_value();
}

std::optional<std::string> PageDriver::download(const std::string& css) {
  const auto path = ask(R"({"do":"download","css":)" + json_quote(css) + "}");
  if (!path) return std::nullopt;
  return json_unquote(*path);
}

bool PageDriver::screenshot(const std::string& path) {
  return ask(R"({"do":"screenshot","path":)" + json_quote(path) + "}").has_value();
}

std::string PageDriver::json_quote(const std::string& text) {
  std::string out;
  monitor::append_json_string(out, text);
  return out;
}

std::string PageDriver::json_unquote(const std::string& value) {
  std::string out;
  // Anything but a quoted string, such as null, gives empty text.
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return out;
  for (std::size_t i = 1; i + 1 < value.size(); ++i) {
    char c = value[i];
    if (c == '\\' && i + 2 < value.size()) {
      c = value[++i];
      switch (c) {
        case 'n': c = '\n'; break;
        case 'r': c = '\r'; break;
        case 't': c = '\t'; break;
        case 'b': c = '\b'; break;
        case 'f': c = '\f'; break;
        case 'u':  // \u00XX: the control characters
          // Four hex digits become one char: 001f gives 31. The index stops on the last digit and
          // the loop steps past it.
          c = static_cast<char>(std::stoi(value.substr(i + 1, 4), nullptr, 16));
          i += 4;
          break;
        default: break;  // \" \\ \/
      }
    }
    out += c;
  }
  return out;
}

std::map<std::string, std::string> PageDriver::members(const std::string& json, const std::string& key) {
  std::map<std::string, std::string> out;
  const std::string start = "\"" + key + "\":{";
  const auto from = json.find(start);
  if (from == std::string::npos) return out;
  const auto to = json.find('}', from);
  const std::string body = json.substr(from + start.size(), to - from - start.size());
  // The array alternative keeps commas inside brackets in one value: "1":[],"3":[5,6] gives [] and
  // [5,6]. Strings keep their quotes.
  static const std::regex member(R"re("([^"]*)":(\[[^\]]*\]|"[^"]*"|[^,\[]*))re");
  for (std::sregex_iterator it(body.begin(), body.end(), member), end; it != end; ++it) out[(*it)[1]] = (*it)[2];
  return out;
}

}  // namespace systest
