// The hostile-module campaign: the real component against a module that answers
// each request with a random mutation of the correct answer. Shared by the
// test suite (a short fixed-seed run) and bench/hostile_soak (a long one); a
// header only, so the simulator library itself never calls the kit.
#pragma once

#include <dirent.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <string>

#include "hostile_module.h"
#include "tarvix/Tamlin.h"

namespace tarvix::test {

struct CampaignResult {
    uint64_t calls = 0;
    uint64_t frames = 0;  // requests the module received
    uint64_t successes = 0;
    uint64_t wrong_successes = 0;  // success with data or after an answer a strict client refuses
    uint64_t overlong_calls = 0;   // calls that outlasted their deadline
    uint64_t reopened = 0;         // handles reopened after a dropped link
    uint64_t open_failures = 0;
    long descriptor_growth = 0;
    std::array<uint64_t, sim::kMutationCount> by_mutation{};
    std::array<double, sim::kMutationCount> seconds_by_mutation{};  // in the calls they answered
    double seconds_reopening = 0;
    std::array<uint64_t, 256> by_status{};
    std::chrono::milliseconds longest_call{0};
};

inline long count_descriptors() {
    long n = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) ++n;
        closedir(dir);
    }
    return n;
}

// Runs until the module has received `frames` requests. `timeout` is the
// component's response time-out for the run; a call may last that plus `slack`.
inline CampaignResult run_campaign(uint32_t seed, uint64_t frames, std::chrono::milliseconds timeout,
                                   std::chrono::milliseconds slack) {
    using Clock = std::chrono::steady_clock;
    using sim::Mutation;
    CampaignResult result;

    // Slow mutations (a time-out each) are rare, so that a run is mostly frames.
    std::mt19937 module_random(seed);
    // What the module did about each request since the last call ended, by request
    // (function, address, quantity or value): a call that gave up early leaves its
    // request to be read later, maybe on a link already given up, so neither
    // counting requests nor taking the last one would pair the right ones.
    using Key = std::array<uint8_t, 5>;
    std::mutex recent_mutex;
    std::map<Key, Mutation> recent;
    auto pick = [&module_random] {
        constexpr int kFastWeight = 40;
        int slow = static_cast<int>(Mutation::Late);
        int fast_total = slow * kFastWeight, total = fast_total + (sim::kMutationCount - slow);
        int draw = static_cast<int>(module_random() % static_cast<unsigned>(total));
        return static_cast<Mutation>(draw < fast_total ? draw / kFastWeight : slow + (draw - fast_total));
    };
    sim::HostileModule module([&](const sim::Exchange& e) {
        Mutation m = pick();
        Key key;
        std::copy(e.request.begin() + 7, e.request.begin() + 12, key.begin());
        {
            std::lock_guard lock(recent_mutex);
            recent[key] = m;
        }
        return sim::mutate(m, e, module_random, timeout);
    });
    // Counted once the module exists: the listener loop's own descriptor, made once a process with
    // the first listener, is the harness's; what grows from here is the client's.
    long descriptors_before = count_descriptors();
    module.start();
    std::string address = module.address();
    std::string timeout_text = std::to_string(timeout.count());
    setenv("TARVIX_TIMEOUT_MS", timeout_text.c_str(), 1);

    std::mt19937 random(seed ^ 0x5bd1e995u);
    uint32_t handle = 0;
    if (Sorel_Open(&handle, address.c_str()) != 0) ++result.open_failures;
    uint16_t words[125];
    uint8_t bits[250];
    uint16_t values[123];
    uint8_t coils[246];
    while (module.requests() < frames) {
        int function = std::array{1, 2, 3, 4, 5, 6, 15, 16}[random() % 8];
        bool many = random() % 8 == 0;  // now and then the largest transfers
        int limit = function <= 2 ? 2000 : function <= 4 ? 125 : function == 15 ? 1968 : 123;
        int count = function == 5 || function == 6 ? 1 : many ? limit : 1 + static_cast<int>(random() % 16);
        if (count == 1 && function >= 15) function = function == 15 ? 5 : 6;  // as the component sends one
        int first = 1 + static_cast<int>(random() % 60000);
        for (int i = 0; i < count && function >= 5; ++i) {
            values[i % 123] = static_cast<uint16_t>(random());
            coils[i % 246] = static_cast<uint8_t>(random());
        }
        auto start = Clock::now();
        uint32_t status = 0;
        switch (function) {
            case 1:
            case 2:
                status = Orvam_ReadDiscreteModuleValues(handle, function == 1 ? 0 : 1, first, bits, 250, count);
                break;
            case 3:
            case 4: status = Orvam_ReadModuleValues(handle, function == 3 ? 4 : 3, first, words, 125, count); break;
            case 5:
            case 15: status = Orvam_WriteDiscreteModuleValues(handle, first, coils, 246, count, 0); break;
            default: status = Orvam_WriteModuleValues(handle, first, values, 123, count, 0); break;
        }
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        ++result.calls;
        ++result.by_status[status & 0xFF];
        result.longest_call = std::max(result.longest_call, took);
        if (took > timeout + slack) ++result.overlong_calls;
        unsigned address0 = static_cast<unsigned>(first - 1);
        unsigned fifth = function == 5 ? ((coils[0] & 1) ? 0xFF00u : 0u) : function == 6 ? values[0] : unsigned(count);
        Key request = {static_cast<uint8_t>(function), static_cast<uint8_t>(address0 >> 8),
                       static_cast<uint8_t>(address0), static_cast<uint8_t>(fifth >> 8), static_cast<uint8_t>(fifth)};
        Mutation mutation = Mutation::Correct;
        bool served = false;
        {
            std::lock_guard lock(recent_mutex);
            if (auto it = recent.find(request); it != recent.end()) {
                served = true;
                mutation = it->second;
            }
            recent.clear();
        }
        if (served) {
            ++result.by_mutation[static_cast<size_t>(mutation)];
            result.seconds_by_mutation[static_cast<size_t>(mutation)] += std::chrono::duration<double>(took).count();
        }
        if (status == 0) {
            ++result.successes;
            bool right = served && sim::mutation_keeps_answer(mutation);
            for (int i = 0; right && i < count && function <= 4; ++i) {
                unsigned a = address0 + static_cast<unsigned>(i);
                if (function <= 2) right = ((bits[i / 8] >> (i % 8)) & 1) == sim::hostile_bit(function, a);
                else right = words[i] == sim::hostile_word(function, a);
            }
            if (!right) ++result.wrong_successes;
        } else if (status >= ORVAM_EXCEPTION_BASE) {
            if (!(served && mutation == Mutation::Exception)) ++result.wrong_successes;
        } else if (status != ORVAM_INVALID_ARGUMENT) {
            // The link was dropped: take a new one rather than wait for the reconnect.
            auto reopen_start = Clock::now();
            Sorel_Close(handle);
            handle = 0;
            if (Sorel_Open(&handle, address.c_str()) != 0) ++result.open_failures;
            ++result.reopened;
            result.seconds_reopening += std::chrono::duration<double>(Clock::now() - reopen_start).count();
        }
    }
    Sorel_Close(handle);
    result.frames = module.requests();
    module.stop();
    unsetenv("TARVIX_TIMEOUT_MS");
    result.descriptor_growth = count_descriptors() - descriptors_before;
    return result;
}

}  // namespace tarvix::test
