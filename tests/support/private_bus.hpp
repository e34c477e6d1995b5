#pragma once
// A private session bus for tests that talk to a stand-in portal. It activates no services: an
// activated accessibility bus outlives the test and, when it goes, ends the test's whole process
// group (and whatever started the test).
#include <filesystem>
#include <fstream>
#include <string>

#include "support/subprocess.hpp"

namespace vornix::test {

struct PrivateBus {
  Proc daemon;
  std::string address;  // for DBUS_SESSION_BUS_ADDRESS
};

// Starts the bus with its socket at dir/bus; the caller waits for the socket and ends `daemon`.
inline PrivateBus start_private_bus(const std::filesystem::path& dir) {
  const auto socket = dir / "bus";
  const auto config = dir / "bus.conf";
  std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig>\n"
                           "  <type>session</type>\n"
                           "  <listen>unix:path=" << socket.string() << "</listen>\n"
                           "  <auth>EXTERNAL</auth>\n"
                           "  <policy context=\"default\">\n"
                           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                           "    <allow eavesdrop=\"true\"/>\n"
                           "    <allow own=\"*\"/>\n"
                           "  </policy>\n"
                           "</busconfig>\n";
  return {start({"/usr/bin/dbus-daemon", "--config-file=" + config.string(), "--nofork"}, {}),
          "unix:path=" + socket.string()};
}

}  // namespace vornix::test
