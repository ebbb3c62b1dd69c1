#include "log/ProblemReport.h"

#include <algorithm>

#include "log/Logger.h"

namespace quorvel {

namespace {

struct Board {
  Mutex lock;
  std::vector<ProblemReport::Problem> problems GUARDED_BY(lock);
  ProblemReport::Observer observer GUARDED_BY(lock);
};

Board& board() {
  static Board* const theBoard = new Board;
  return *theBoard;
}

}  // namespace

void ProblemReport::raise(const Problem& problem, const std::string& logLine) {
  Board& b = board();
  MutexLock guard(b.lock);
  auto same = std::find_if(b.problems.begin(), b.problems.end(), [&](const Problem& standing) {
    return standing.kind == problem.kind && standing.subject == problem.subject;
  });
  if (same != b.problems.end()) {
    if (same->reason == problem.reason && same->error == problem.error) return;
    *same = problem;
  } else {
    b.problems.push_back(problem);
    if (!logLine.empty()) Logger::logMessage(logLine, LOG_TYPE_WARNING);
  }
  if (b.observer) b.observer(b.problems);
}

void ProblemReport::clear(const std::string& kind) {
  Board& b = board();
  MutexLock guard(b.lock);
  const size_t before = b.problems.size();
  b.problems.erase(std::remove_if(b.problems.begin(), b.problems.end(),
                                  [&](const Problem& standing) { return standing.kind == kind; }),
                   b.problems.end());
  if (b.problems.size() != before && b.observer) b.observer(b.problems);
}

std::vector<ProblemReport::Problem> ProblemReport::problems() {
  Board& b = board();
  MutexLock guard(b.lock);
  return b.problems;
}

void ProblemReport::setObserver(Observer observer) {
  Board& b = board();
  MutexLock guard(b.lock);
  b.observer = std::move(observer);
  if (b.observer) b.observer(b.problems);
}

}  // namespace quorvel
