// The hostile-module campaign at length: at least a million frames (the test
// suite runs a short one). Prints what the module did and what the calls
// returned; exits 1 on any wrong success, overlong call or descriptor growth.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "campaign.h"

// Takes an optional frame count and then an optional seed; a seed can therefore be given only
// after an explicit frame count.
int main(int argc, char** argv) {
    using namespace std::chrono_literals;
    // Text that does not start with a number parses as 0; only a missing argument selects the
    // default.
    uint64_t frames = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
    uint32_t seed = argc > 2 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 8u;
    auto start = std::chrono::steady_clock::now();
    tarvix::test::CampaignResult r = tarvix::test::run_campaign(seed, frames, 20ms, 250ms);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Shows the frame count the campaign reports, not the one requested, and the seed to pass
    // again for another run with it.
    std::printf("hostile-module soak: seed %u, %llu frames, %llu calls in %.1f s\n", seed,
                static_cast<unsigned long long>(r.frames), static_cast<unsigned long long>(r.calls), seconds);
    std::printf("  %-18s %10s %10s\n", "answer", "frames", "seconds");
    // The enumerator's value is the index into both arrays, so the values must run from 0 to
    // kMutationCount - 1 without gaps.
    for (int m = 0; m < tarvix::sim::kMutationCount; ++m)
        std::printf("  %-18s %10llu %10.2f\n", tarvix::sim::mutation_name(static_cast<tarvix::sim::Mutation>(m)),
                    static_cast<unsigned long long>(r.by_mutation[static_cast<size_t>(m)]),
                    r.seconds_by_mutation[static_cast<size_t>(m)]);
    std::printf("  results:");
    // One slot for each value a status byte can take; a count of 12 in slot 11 prints as 0x0B x12,
    // and empty slots are skipped.
    for (int s = 0; s < 256; ++s)
        if (r.by_status[static_cast<size_t>(s)] != 0)
            std::printf(" 0x%02X x%llu", s, static_cast<unsigned long long>(r.by_status[static_cast<size_t>(s)]));
    std::printf("\n  successes %llu, wrong successes %llu, calls over the deadline %llu (longest %lld ms)\n",
                static_cast<unsigned long long>(r.successes), static_cast<unsigned long long>(r.wrong_successes),
                static_cast<unsigned long long>(r.overlong_calls), static_cast<long long>(r.longest_call.count()));
    std::printf("  handles reopened %llu, failed opens %llu, descriptor growth %ld\n",
                static_cast<unsigned long long>(r.reopened), static_cast<unsigned long long>(r.open_failures),
                r.descriptor_growth);
    // Growth is signed: ending with fewer descriptors passes, one extra fails. Successes and
    // reopened handles are only reported.
    bool ok = r.wrong_successes == 0 && r.overlong_calls == 0 && r.open_failures == 0 && r.descriptor_growth <= 0;
    std::printf("%s\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}
