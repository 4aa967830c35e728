#include "analysis/simplex.h"

#include <cmath>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace pelmora {
namespace {

using Fn = std::function<double(const double*)>;

TSimplex::ObjectiveFn Objective(const Fn& f) {
  return [f](const double* p, int, double& value, int) {
    value = f(p);
    return true;
  };
}

struct Problem {
  const char* name;
  int n;
  Fn f;
  std::vector<double> start, minimum;
  double tolerance; // on every coordinate
  int maxCalls;
};

TEST(Simplex, FindsTheMinimaOfStandardProblems) {
  const auto bowl = [](std::vector<double> c) {
    return [c](const double* x) {
      double s = 0;
      for (std::size_t i = 0; i < c.size(); ++i)
        s += c[i] * (x[i] - double(i + 1)) * (x[i] - double(i + 1));
      return s;
    };
  };
  const auto rosenbrock = [](int n) {
    return [n](const double* x) {
      double s = 0;
      for (int i = 0; i + 1 < n; ++i)
        s += 100 * std::pow(x[i + 1] - x[i] * x[i], 2) + std::pow(1 - x[i], 2);
      return s;
    };
  };
  const Problem problems[] = {
      {"round bowl", 3, bowl({1, 1, 1}), {0, 0, 0}, {1, 2, 3}, 1e-5, 400},
      {"bowl 1:100", 2, bowl({1, 100}), {5, -5}, {1, 2}, 1e-5, 400},
      {"bowl 1:1e4", 4, bowl({1, 10, 100, 1e4}), {0, 0, 0, 0}, {1, 2, 3, 4}, 1e-4, 1500},
      {"Rosenbrock 2", 2, rosenbrock(2), {-1.2, 1}, {1, 1}, 1e-4, 2000},
      {"Rosenbrock 4",
       4,
       rosenbrock(4),
       {-1.2, 1, -1.2, 1},
       {1, 1, 1, 1},
       5e-3,
       8000}, // a flat valley floor
      {"flat valley",
       2,
       [](const double* x) {
         return std::pow(x[0] - x[1], 2) + 1e-4 * std::pow(x[0] + x[1] - 2, 2);
       },
       {3, -2},
       {1, 1},
       1e-2,
       2000},
  };
  for (const Problem& p : problems) {
    // Each in a thread of its own, so that each starts the random sequence afresh.
    TSimplex m;
    std::vector<double> x = p.start;
    int result = 0;
    std::thread([&] {
      result = m.Minimise(Objective(p.f), x.data(), nullptr, -1, 1e-7, 0, p.n);
    }).join();
    EXPECT_EQ(result, TSimplex::kConverged) << p.name;
    for (int i = 0; i < p.n; ++i)
      EXPECT_NEAR(x[std::size_t(i)], p.minimum[std::size_t(i)], p.tolerance) << p.name << " " << i;
    EXPECT_LE(m.calls, p.maxCalls) << p.name;
    EXPECT_LE(m.bestF, m.finalValue + 1e-12) << p.name;
  }
}

TEST(Simplex, OneVariableConvergesAndLargeValuesCanBeBest) {
  // One variable, no budget: the convergence test still ends the run. Values above 999999 are
  // ordinary values.
  TSimplex m;
  double x = 10;
  const int result =
      m.Minimise(Objective([](const double* p) { return 2e6 + (p[0] - 3) * (p[0] - 3); }), &x,
                 nullptr, -1, 1e-6, 0, 1);
  EXPECT_EQ(result, TSimplex::kConverged);
  EXPECT_NEAR(x, 3, 1e-3);
  EXPECT_NEAR(m.bestF, 2e6, 1e-6);
  EXPECT_NEAR(m.bestX[0], 3, 1e-3);
  EXPECT_LT(m.calls, 200);
}

TEST(Simplex, BudgetStopRequestFailuresAndProgress) {
  const Fn rosenbrock = [](const double* x) {
    return 100 * std::pow(x[1] - x[0] * x[0], 2) + std::pow(1 - x[0], 2);
  };
  {
    // A budget of 5 per variable: back at the best point, evaluated once more.
    TSimplex m;
    std::vector<double> x = {-1.2, 1};
    std::vector<double> values;
    auto f = [&](const double* p, int, double& v, int) {
      v = rosenbrock(p);
      values.push_back(v);
      return true;
    };
    EXPECT_EQ(m.Minimise(f, x.data(), nullptr, 5, 1e-9, 0, 2), TSimplex::kBudgetUsed);
    EXPECT_EQ(x, m.bestX);
    EXPECT_EQ(values.back(), m.bestF);
    EXPECT_EQ(m.finalValue, m.bestF);
    EXPECT_LT(m.calls, 60); // the budget is checked once per pass
    EXPECT_GT(m.calls, 10);
    EXPECT_LT(m.bestF, rosenbrock(std::vector<double>{-1.2, 1}.data()));
  }
  {
    // A stop request from inside the objective ends the run after that evaluation.
    TSimplex m;
    std::vector<double> x = {-1.2, 1};
    int last = -1;
    auto f = [&](const double* p, int, double& v, int call) {
      v = rosenbrock(p);
      last = call;
      if (call == 12) m.stopRequested = true;
      return true;
    };
    EXPECT_EQ(m.Minimise(f, x.data(), nullptr, 0, 1e-9, 0, 2), TSimplex::kAborted);
    EXPECT_EQ(last, 12);
    EXPECT_TRUE(m.stopRequested);
    EXPECT_EQ(m.bestX.size(), 2u);
  }
  {
    // A failing call aborts only with abortOnFalse.
    auto failing = [&](const double* p, int, double& v, int call) {
      v = rosenbrock(p);
      return call != 7;
    };
    TSimplex m;
    std::vector<double> x = {-1.2, 1};
    EXPECT_EQ(m.Minimise(failing, x.data(), nullptr, 0, 1e-9, 1, 2), TSimplex::kAborted);
    EXPECT_EQ(m.calls, 7);
    x = {-1.2, 1};
    EXPECT_EQ(m.Minimise(failing, x.data(), nullptr, 0, 1e-7, 0, 2), TSimplex::kConverged);
  }
  {
    // The progress callback sees the best value and can end the run.
    TSimplex m;
    std::vector<double> x = {-1.2, 1};
    int seen = 0;
    auto progress = [&](const double*, int, double best) {
      return ++seen == 3 && best < 100 ? 1 : 0;
    };
    EXPECT_EQ(m.Minimise(Objective(rosenbrock), x.data(), progress, 0, 1e-9, 0, 2),
              TSimplex::kStopped);
    EXPECT_EQ(seen, 3);
  }
}

TEST(Simplex, RandomSequenceIsTheThreadsFifteenBitGenerator) {
  // A fresh thread starts the sequence at state 1: 1 x 22695477 + 1 = 22695478, bits 16..30 = 346.
  std::vector<double> first;
  std::thread([&] {
    for (int i = 0; i < 3; ++i)
      first.push_back(TSimplex::Random());
  }).join();
  std::uint32_t state = 1;
  for (int i = 0; i < 3; ++i) {
    state = state * 22695477u + 1u;
    EXPECT_EQ(first[std::size_t(i)], double(((state >> 16) & 0x7FFF) % 16384) / 16384) << i;
  }
  EXPECT_EQ(first[0], 346.0 / 16384);
}

} // namespace
} // namespace pelmora
