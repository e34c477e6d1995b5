#pragma once
// Window tests that run twice: as they are, and with the program held to little CPU once it runs
// (CpuSqueeze), where a slow program used to lose, repeat or hold back what it was sent. The
// parameter is printed as the test name's end.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "support/cpu_squeeze.hpp"

namespace vornix::test {

enum class Cpu { Plain, OnLittleCpu };
inline void PrintTo(Cpu cpu, std::ostream* os) { *os << (cpu == Cpu::Plain ? "Plain" : "OnLittleCpu"); }

// INSTANTIATE_TEST_SUITE_P(Load, Suite, kPlainAndLittleCpu) runs each test of Suite both ways.
inline const auto kPlainAndLittleCpu = ::testing::Values(Cpu::Plain, Cpu::OnLittleCpu);

class LittleCpuTest : public ::testing::TestWithParam<Cpu> {
 protected:
  // Holds the processes below `driver` (the driver that started the program) to little CPU when
  // the test's parameter asks for it.
  void squeeze(pid_t driver) {
    if (GetParam() == Cpu::OnLittleCpu) squeeze_ = std::make_unique<CpuSqueeze>(driver);
  }
  // For failure messages.
  std::string how() const { return squeeze_ ? squeeze_->how() : "plain"; }

 private:
  // Outlives the test body's window: the program has ended when the squeeze ends.
  std::unique_ptr<CpuSqueeze> squeeze_;
};

}  // namespace vornix::test
