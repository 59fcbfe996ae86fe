// A short fixed-seed run of the hostile-module campaign (bench/hostile_soak runs a long one).
#include <gtest/gtest.h>

#include <cstdio>

#include "campaign.h"

namespace tarvix::test {
namespace {

using namespace std::chrono_literals;

// Runs the campaign once and judges its totals: no wrong answer accepted, no call over its limit,
// no failed open and no descriptors left behind. The later checks make sure those zeros mean
// something, as a run with few successes or an untried mutation would pass them trivially.
TEST(HostileCampaign, NoWrongSuccessNoOverlongCallNoDescriptorGrowth) {
    CampaignResult r = run_campaign(20261215, 4000, 40ms, 250ms);
    EXPECT_GE(r.frames, 4000u);
    EXPECT_EQ(r.wrong_successes, 0u);
    EXPECT_EQ(r.overlong_calls, 0u) << "longest call " << r.longest_call.count() << " ms";
    EXPECT_EQ(r.open_failures, 0u);
    EXPECT_LE(r.descriptor_growth, 0);
    // Every mutation came up, and both outcomes did.
    for (int m = 0; m < sim::kMutationCount; ++m)
        EXPECT_GT(r.by_mutation[static_cast<size_t>(m)], 0u) << sim::mutation_name(static_cast<sim::Mutation>(m));
    // Of 4000 calls, for example, at least 1001 must succeed.
    EXPECT_GT(r.successes, r.calls / 4);
    EXPECT_GT(r.by_status[ORVAM_INVALID_RESPONSE], 0u);
    // Prints figures for the reader only; nothing below can fail the test.
    for (int m = 0; m < sim::kMutationCount; ++m)
        std::printf("%-18s %6llu frames %8.3f s\n", sim::mutation_name(static_cast<sim::Mutation>(m)),
                    static_cast<unsigned long long>(r.by_mutation[static_cast<size_t>(m)]),
                    r.seconds_by_mutation[static_cast<size_t>(m)]);
    std::printf("reopened %llu times in %.3f s\n", static_cast<unsigned long long>(r.reopened), r.seconds_reopening);
}

}  // namespace
}  // namespace tarvix::test
