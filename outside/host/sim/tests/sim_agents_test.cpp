// The agents of a response's orders against a std::map of the same rows.
#include "sim_agents.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <utility>

namespace {

using vorlasim::AgentTable;

TEST(AgentTable, LaterRowOverridesAndSplitOfKeyCounts) {
  AgentTable t;
  EXPECT_FALSE(t.find("r", "Automation"));
  t.set("r1", "Automation", "agent1");
  t.set("r1", "Automation", "agent2");
  // The same characters split differently are other keys.
  t.set("ab", "c", "x");
  t.set("a", "bc", "y");
  t.set("r2", "", "empty-role");
  EXPECT_EQ(t.size(), 4u);
  EXPECT_EQ(t.find("r1", "Automation").value(), "agent2");
  EXPECT_EQ(t.find("ab", "c").value(), "x");
  EXPECT_EQ(t.find("a", "bc").value(), "y");
  EXPECT_EQ(t.find("r2", "").value(), "empty-role");
  EXPECT_FALSE(t.find("r2", "Automation"));
  EXPECT_FALSE(t.find("abc", ""));
  t.clear();
  EXPECT_EQ(t.size(), 0u);
  EXPECT_FALSE(t.find("r1", "Automation"));
  t.set("r1", "Automation", "agent3");
  EXPECT_EQ(t.find("r1", "Automation").value(), "agent3");
}

// Random rows over a few thousand keys (growth, overrides, clears between
// rounds), every key and some absent ones checked against the map.
TEST(AgentTable, MatchesMapOverRandomRows) {
  std::mt19937 rng(7);
  AgentTable t;
  for (int round = 0; round < 3; ++round) {
    std::map<std::pair<std::string, std::string>, std::string> ref;
    t.clear();
    const int keys = 500 + 1500 * round;
    for (int i = 0; i < 3 * keys; ++i) {
      const std::string resource = "r" + std::to_string(rng() % keys) + "@node" + std::to_string(rng() % 3);
      const std::string role = rng() % 4 == 0 ? "GroupObserver" : "Automation";
      const std::string agent = "agent" + std::to_string(rng() % 50);
      t.set(resource, role, agent);
      ref[{resource, role}] = agent;
    }
    ASSERT_EQ(t.size(), ref.size());
    for (const auto& [key, agent] : ref) ASSERT_EQ(t.find(key.first, key.second).value(), agent);
    for (int i = 0; i < 100; ++i) EXPECT_FALSE(t.find("s" + std::to_string(i), "Automation"));
  }
}

}  // namespace
