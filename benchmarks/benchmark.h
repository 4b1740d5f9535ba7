#pragma once

#include <functional>

namespace fv::bench {

// Adds a topic to the benchmark program, which runs them all or those named on its command line:
//   const Topic kTopic("hashes", MeasureHashes);
struct Topic {
  Topic(const char* name, void (*measure)());
};

// Prints one `name value` line.
void PrintFigure(const char* name, double value);

// Wall-clock seconds that `work` takes.
double Seconds(const std::function<void()>& work);

// The shortest of `rounds` runs: the one least disturbed by the rest of the machine.
double BestSeconds(int rounds, const std::function<void()>& work);

// Ends the program unless `condition` holds; the time of work that failed means nothing.
void Require(bool condition, const char* what);

}  // namespace fv::bench
