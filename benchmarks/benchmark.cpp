/*
 * Topics enter a shared map before main, which runs them in name order or as its arguments list
 * them. Each runs in a forked child while the parent holds its temporary folder and waits. Require
 * ends only the calling process, so a failed topic ends its child, and the parent then stops
 * before any later topic.
 */
#include "benchmark.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "support/temp_folder.h"

namespace fv::bench {
namespace {

// A local static is built on first use, so Topic constructors in other files find it ready in any
// initialization order.
std::map<std::string, void (*)()>& Topics() {
  static std::map<std::string, void (*)()> topics;
  return topics;
}

// In a process of its own, so that no topic inherits the memory, limits or files of another, and
// one that fails leaves no files behind.
void Run(const std::string& name) {
  Require(Topics().contains(name), "no such topic");
  // Stays a failure if fork fails and there is no child to wait for.
  int status = EXIT_FAILURE;
  {
    const test::TempFolder folder;
    const pid_t child = fork();
    if (child == 0) {
      setenv("TMPDIR", folder.Path().c_str(), /*replace=*/1);
      Topics().at(name)();
      std::_Exit(EXIT_SUCCESS);
    }
    if (child > 0) waitpid(child, &status, 0);
  }
  Require(status == EXIT_SUCCESS, name.c_str());
}

}  // namespace

Topic::Topic(const char* name, void (*measure)()) { Topics()[name] = measure; }

void PrintFigure(const char* name, double value) {
  std::printf("%s %.3f\n", name, value);
  // A topic's process leaves through _Exit, which need not flush stdio.
  std::fflush(stdout);
}

double Seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double BestSeconds(int rounds, const std::function<void()>& work) {
  double best = Seconds(work);
  for (int round = 1; round < rounds; ++round) best = std::min(best, Seconds(work));
  return best;
}

void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "benchmark failed: %s\n", what);
  std::_Exit(EXIT_FAILURE);
}

}  // namespace fv::bench

int main(int argc, char** argv) {
  if (argc == 1) {
    for (const auto& [name, measure] : fv::bench::Topics()) fv::bench::Run(name);
  }
  for (int i = 1; i < argc; ++i) fv::bench::Run(argv[i]);
}
