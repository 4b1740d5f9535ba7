#include "benchmark.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace fv::bench {
namespace {

std::map<std::string, void (*)()>& Topics() {
  static std::map<std::string, void (*)()> topics;
  return topics;
}

}  // namespace

Topic::Topic(const char* name, void (*measure)()) { Topics()[name] = measure; }

void PrintFigure(const char* name, double value) {
  std::printf("%s %.3f\n", name, value);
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
  const auto& topics = fv::bench::Topics();
  if (argc == 1) {
    for (const auto& [name, measure] : topics) measure();
  }
  for (int i = 1; i < argc; ++i) {
    fv::bench::Require(topics.contains(argv[i]), "no such topic");
    topics.at(argv[i])();
  }
}
