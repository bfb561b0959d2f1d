#pragma once
// The fake Gurobi library seen from a test: its paths, its switches, its call log and its
// counters, reached through the test's own handle on the same file.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fake_gurobi.h"
#include "poly_test_support.hpp"
#include "tessra/runtime/log.hpp"

namespace tessra::testing {

inline std::string FakeGurobiPath() { return FAKE_GUROBI_DIR "/libfake_gurobi.so"; }
inline std::string MinimalGurobiPath() { return FAKE_GUROBI_DIR "/libfake_gurobi_minimal.so"; }

/// The control functions of one fake library file.
class FakeGurobi {
 public:
  explicit FakeGurobi(const std::string& path = FakeGurobiPath()) {
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) throw std::runtime_error(dlerror());
    reset_ = Symbol<decltype(reset_)>("fakegrb_reset");
    set_ = Symbol<decltype(set_)>("fakegrb_set");
    count_ = Symbol<decltype(count_)>("fakegrb_count");
    log_size_ = Symbol<decltype(log_size_)>("fakegrb_log_size");
    log_line_ = Symbol<decltype(log_line_)>("fakegrb_log_line");
    live_envs_ = Symbol<decltype(live_envs_)>("fakegrb_live_envs");
    live_models_ = Symbol<decltype(live_models_)>("fakegrb_live_models");
    wait_idle_ = Symbol<decltype(wait_idle_)>("fakegrb_wait_idle");
    wait_long_run_ = Symbol<decltype(wait_long_run_)>("fakegrb_wait_long_run");
    null_errormsg_ = Symbol<decltype(null_errormsg_)>("fakegrb_null_errormsg_calls");
    reset_();
  }
  ~FakeGurobi() {
    reset_();
    dlclose(handle_);
  }
  FakeGurobi(const FakeGurobi&) = delete;
  FakeGurobi& operator=(const FakeGurobi&) = delete;

  void Set(const std::string& key, const std::string& value) const { set_(key.c_str(), value.c_str()); }
  long Count(const char* function) const { return count_(function); }
  int LiveEnvs() const { return live_envs_(); }
  int LiveModels() const { return live_models_(); }
  bool WaitIdle(int timeout_ms = 10000) const { return wait_idle_(timeout_ms) == 1; }
  bool WaitLongRun(int timeout_ms = 10000) const { return wait_long_run_(timeout_ms) == 1; }
  long NullErrorMessageCalls() const { return null_errormsg_(); }
  void Reset() const { reset_(); }

  /// The call log.
  std::vector<std::string> Log() const {
    std::vector<std::string> out;
    for (int i = 0, n = log_size_(); i < n; ++i) out.emplace_back(log_line_(i));
    return out;
  }
  /// The log lines that start with `prefix`.
  std::vector<std::string> Lines(const std::string& prefix) const {
    std::vector<std::string> out;
    for (std::string& line : Log())
      if (line.rfind(prefix, 0) == 0) out.push_back(std::move(line));
    return out;
  }
  /// The first word of every log line: the call order.
  std::vector<std::string> Calls() const {
    std::vector<std::string> out;
    for (const std::string& line : Log()) out.push_back(line.substr(0, line.find(' ')));
    return out;
  }

 private:
  template <class F>
  F Symbol(const char* name) {
    void* p = dlsym(handle_, name);
    if (p == nullptr) throw std::runtime_error(name);
    return reinterpret_cast<F>(p);
  }

  void* handle_ = nullptr;
  void (*reset_)() = nullptr;
  void (*set_)(const char*, const char*) = nullptr;
  long (*count_)(const char*) = nullptr;
  int (*log_size_)() = nullptr;
  const char* (*log_line_)(int) = nullptr;
  int (*live_envs_)() = nullptr;
  int (*live_models_)() = nullptr;
  int (*wait_idle_)(int) = nullptr;
  int (*wait_long_run_)(int) = nullptr;
  long (*null_errormsg_)() = nullptr;
};

/// Log messages with their levels while alive.
class CaptureLog {
 public:
  CaptureLog() : old_(LoggingOutput) {
    LoggingOutput = [this](LogLevel level, std::string m) {
      messages.emplace_back(level, std::move(m));
      return true;
    };
  }
  ~CaptureLog() { LoggingOutput = old_; }
  std::vector<std::string> At(LogLevel level) const {
    std::vector<std::string> out;
    for (const auto& [l, m] : messages)
      if (l == level) out.push_back(m);
    return out;
  }
  std::vector<std::pair<LogLevel, std::string>> messages;

 private:
  LogSink old_;
};

/// Sets (or unsets) an environment variable for the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

/// A fresh directory below the temporary directory, removed with the object.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "gurobi-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  std::filesystem::path path_;
};

/// The fake's text of a double (see fmt_double there).
inline std::string FakeDouble(double v) {
  char buf[40];
  const bool plain = std::abs(v) >= 1e-4 && std::abs(v) < 1e16;
  for (int p = 1; p <= 17; ++p) {
    std::snprintf(buf, sizeof buf, "%.*g", p, v);
    if (std::strtod(buf, nullptr) == v && !(plain && std::strchr(buf, 'e'))) break;
  }
  return buf;
}

}  // namespace tessra::testing
