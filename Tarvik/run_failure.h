// How a run of the tool ends on a failure, from any of its steps.
#pragma once

// Every failure of a run ends it through failRun: the message (none where a
// library check has printed its own), then the run's status -1. The run
// unwinds to runTarvik, releasing what it holds, so a caller that drives runs
// in-process goes on with the next one.
struct RunFailed {};
[[noreturn]] void failRun();
[[noreturn, gnu::format(printf, 1, 2)]] void failRun(const char *format, ...);
