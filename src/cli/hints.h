// Messages for a run that cannot start or go on, each ending with what to do.
//
//   open_failure_text(f)    a COM1 device that cannot be opened: the error,
//                           then for a missing device or one that is not a
//                           tty the serial ports plugged in (or that none
//                           is) and how to name one; for a busy one who
//                           holds it and another port to use
//   contact_fix(o)          for a run that ended with the contact query
//                           unanswered: what to check (power, cable, 9600
//                           baud 8N1, the device); empty otherwise
//   bad_command_line(error) the error and a short usage line pointing at --help
//   serial_ports(dir)       the entries of DIR (/dev/serial/by-id/), sorted
//   port_holders(path)      the programs that have PATH's device open, as
//                           "NAME (pid N)": those whose descriptors this user
//                           may look at, this process left out, and for a
//                           pty the program that holds its master side too
//                           (the simulator that provides the port)
//   sandbox_refusal(r)      a record file or frame log that the service's
//                           sandbox kept from being written (read-only
//                           outside the unit's writable folders, denied
//                           under the home folders): says so and names the
//                           drop-in that allows its folder; empty where the
//                           refusal is not the sandbox's
//   service_unit(cgroup)    the unit a process runs in, from the text of
//                           its /proc/self/cgroup: "tambrixole@a.service";
//                           empty when it is no instance of ours
//
// Each text is without the program's name in front and without a line end.
#pragma once

#include <string>
#include <vector>

#include "outcome.h"
#include "tty_device.h"

inline constexpr const char* serial_by_id_dir = "/dev/serial/by-id";

struct OpenFailure {
  std::string what;  // LineError::what()
  pc::LineFault fault = pc::LineFault::other;
  bool device_option = false;        // the path came from -d, not the environment
  std::vector<std::string> ports;    // the serial ports plugged in, the failed one left out
  std::vector<std::string> holders;  // busy: who holds the device
};

std::string open_failure_text(const OpenFailure& f);
// The same for a LineError on DEVICE, the ports (in PORTS_DIR) and holders
// looked up now.
std::string open_failure_text(const pc::LineError& e, const std::string& device, bool device_option,
                              const std::string& ports_dir = serial_by_id_dir);
std::string contact_fix(const Outcome& o);
std::string bad_command_line(const std::string& error);

struct SandboxRefusal {
  std::string head;  // "cannot record to '/srv/lab/a.csv'"
  std::string path;  // the file refused
  int err = 0;       // the open's errno
  std::string unit;  // service_unit(): empty when not run as our unit
  std::string cwd;   // the working folder, for a relative PATH
  // The folders the unit may write ($STATE_DIRECTORY's, the private /tmp):
  // a refusal there is the file system's or the permissions', not the
  // sandbox's.
  std::vector<std::string> writable;
};
std::string sandbox_refusal(const SandboxRefusal& r);
std::string service_unit(const std::string& cgroup_text);

std::vector<std::string> serial_ports(const std::string& dir = serial_by_id_dir);
std::vector<std::string> port_holders(const std::string& path);
