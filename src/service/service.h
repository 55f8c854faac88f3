// The run as a service: standard output in the journal's form when it is the
// journal (journal.h), and the service manager told of the run by the notify
// protocol when $NOTIFY_SOCKET names it (notify.h). main wires it in with one
// call each; without either it does nothing.
//
//   start(info)              once everything is open, before anything is
//                            drawn: the journal's console and its first line
//                            (device, record file, listening URL), READY=1,
//                            and the wait duty (pc::set_wait_duty) that wakes
//                            a wait for the watchdog and for a fault report
//                            held back
//   at_wait()                from the wait watch, on the main thread: the
//                            watchdog, the status, the fault lines
//   finish(status, summary)  the summary line, its priority from the exit
//                            status (info for 0, err otherwise); false
//                            when standard output is not the journal (the
//                            line is the caller's to write then)
//   say(priority, text)      one line of the run's own on stderr, with its
//                            priority when stderr is the journal's stream
//                            (any thread: one write)
//   wait_due_ms()            the wait duty start() set (-1: none), for a
//                            caller that adds duties of its own
#pragma once

#include <string>

#include "journal.h"

namespace service {

struct StartInfo {
  std::string version;
  std::string device;
  std::string record;      // empty: not recording
  std::string listen_url;  // empty: no HTTP monitor
  bool rows = false;       // --rows: the readings' rows in the journal too
};

void start(const StartInfo& info);
void at_wait();
bool finish(int exit_status, const std::string& summary);
void say(Priority priority, const std::string& text);
int wait_due_ms();

}  // namespace service
