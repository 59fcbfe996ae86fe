// The channels switched on and the range in force are kept beside the link, so that a reading of
// every channel is one transfer: a change through the kit shows at once, a new link reads them
// again, and a change by another client (mbpoll here) shows within 10 s.
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "rig.h"
#include "tarvix/Tarvix7341r.h"
#include "tarvix/Tarvix7362r.h"
#include "tarvix/Tarvix7373r.h"
#include "tarvix/TarvixModr.h"

namespace tarvix::test {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kBase = TARVIX_BASE_MOD;
constexpr auto kDocumentedWindow = 10s;  // the most a change by another client may take to show

// From the register tables: readings are input registers 1..channels, the range holding register 11.
struct InputModel {
    int model;
    int channels;
    int disable_register;
    uint32_t other_range;  // a range the simulator does not start in
    const char* other_range_name;
    uint32_t (*set_channel)(uint32_t, uint32_t, uint32_t);  // the model library's own setters
    uint32_t (*set_range)(uint32_t, uint32_t);
};

const InputModel kInputModels[] = {
    {7373, 8, 30, 3, "+/-500 mV", TC_SetChannelStatus, TC_SetInputRange},
    {7362, 8, 30, 9, "+/-5 V", AI_SetChannelStatus, AI_SetInputRange},
    {7341, 4, 22, 34, "Pt100 a=0.00385, 0 to 200 °C", RTD_SetChannelStatus, RTD_SetInputRange},
};

std::vector<TarvixReading> read_all(uint32_t handle, uint32_t* status = nullptr) {
    std::vector<TarvixReading> out(8);
    out[0].size = sizeof(TarvixReading);
    int32_t count = 0;
    uint32_t result = MOD_ReadChannels(handle, out.data(), static_cast<int32_t>(out.size()), &count);
    if (status != nullptr) *status = result;
    else EXPECT_EQ(result, kBase);
    out.resize(static_cast<size_t>(count));
    return out;
}

Request values_read(const InputModel& m) { return req(4, 1, m.channels); }

// Both settings as the simulator starts: every channel on; the first read brings them in.
void first_read(Rig& rig, const InputModel& m) {
    read_all(rig.handle);
    EXPECT_EQ(rig.log(), (std::vector<Request>{req(3, 11, 1), values_read(m), req(3, m.disable_register, 1)}))
        << m.model;
    rig.sim.clear_log();
}

TEST(SettingsCache, EveryLaterReadingIsOneTransfer) {
    for (const InputModel& m : kInputModels) {
        Rig rig(m.model);
        first_read(rig, m);
        for (int n = 0; n < 5; ++n) read_all(rig.handle);
        EXPECT_EQ(rig.log(), std::vector<Request>(5, values_read(m))) << m.model;
    }
}

// What a change through the kit does and how the next reading shows it.
struct KitChange {
    const char* name;
    std::function<uint32_t(const InputModel&, uint32_t handle)> make;
    std::function<bool(const InputModel&, const std::vector<TarvixReading>&)> shown;
};

std::string channels_doc(const InputModel& m, int off) {
    std::string doc = R"({"channels": [)";
    for (int c = 0; c < m.channels; ++c) doc += std::string(c == 0 ? "" : ", ") + (c == off ? "false" : "true");
    return doc + "]}";
}

bool channel_one_off(const InputModel&, const std::vector<TarvixReading>& r) {
    return r.size() > 1 && r[0].enabled == 1 && r[1].enabled == 0;
}

bool other_range(const InputModel& m, const std::vector<TarvixReading>& r) {
    return !r.empty() && std::string(r[0].range) == m.other_range_name;
}

uint32_t load(uint32_t handle, const std::string& doc) {
    char report[4096] = {};
    return MOD_LoadConfig(handle, doc.c_str(), 0, report, sizeof report) - kBase;
}

const KitChange kKitChanges[] = {
    {"MOD_SetChannelEnabled", [](const InputModel&, uint32_t h) { return MOD_SetChannelEnabled(h, 1, 0) - kBase; },
     channel_one_off},
    {"library channel setter", [](const InputModel& m, uint32_t h) { return m.set_channel(h, 1, 0) % 0x100; },
     channel_one_off},
    {"library mask setter", [](const InputModel& m, uint32_t h) { return m.set_channel(h, 255, 0x02) % 0x100; },
     channel_one_off},
    {"configuration channels", [](const InputModel& m, uint32_t h) { return load(h, channels_doc(m, 1)); },
     channel_one_off},
    {"MOD_SetRange", [](const InputModel& m, uint32_t h) { return MOD_SetRange(h, 0, m.other_range) - kBase; },
     other_range},
    {"library range setter", [](const InputModel& m, uint32_t h) { return m.set_range(h, m.other_range) % 0x100; },
     other_range},
    {"configuration range",
     [](const InputModel& m, uint32_t h) { return load(h, R"({"range": )" + std::to_string(m.other_range) + "}"); },
     other_range},
};

TEST(SettingsCache, AChangeThroughTheKitShowsAtOnceWithoutAReadBack) {
    for (const InputModel& m : kInputModels) {
        for (const KitChange& change : kKitChanges) {
            SCOPED_TRACE(std::to_string(m.model) + " " + change.name);
            Rig rig(m.model);
            first_read(rig, m);
            ASSERT_EQ(change.make(m, rig.handle), 0u);
            rig.sim.clear_log();
            EXPECT_TRUE(change.shown(m, read_all(rig.handle)));
            EXPECT_EQ(rig.log(), std::vector<Request>{values_read(m)});
        }
    }
}

// A write the module refused (an exception answer) changed nothing: the copy stays, the next reading
// shows the module as it was, and is still one transfer.
TEST(SettingsCache, ARefusedChangeLeavesTheCopyAsItWas) {
    struct Case {
        const char* name;
        int register_of_model;  // 0: the model's disable register
        std::function<uint32_t(const InputModel&, uint32_t)> make;
    };
    const Case cases[] = {
        {"channel", 0, [](const InputModel&, uint32_t h) { return MOD_SetChannelEnabled(h, 1, 0); }},
        {"range", 11, [](const InputModel& m, uint32_t h) { return MOD_SetRange(h, 0, m.other_range); }},
    };
    for (const InputModel& m : kInputModels) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(m.model) + " " + c.name);
            Rig rig(m.model);
            first_read(rig, m);
            rig.fail_once(6, c.register_of_model == 0 ? m.disable_register : c.register_of_model, 4);
            EXPECT_EQ(c.make(m, rig.handle), kBase + 0x84);
            rig.sim.clear_log();
            std::vector<TarvixReading> r = read_all(rig.handle);
            EXPECT_EQ(rig.log(), std::vector<Request>{values_read(m)});
            EXPECT_FALSE(channel_one_off(m, r));
            EXPECT_FALSE(other_range(m, r));
        }
    }
}

TEST(SettingsCache, ANewLinkReadsBothSettingsAgain) {
    for (const InputModel& m : kInputModels) {
        SCOPED_TRACE(m.model);
        Rig rig(m.model);
        first_read(rig, m);
        // Changed behind the kit's back, then the module drops the link.
        rig.set_holding(m.disable_register, 0x02);
        rig.set_holding(11, static_cast<uint16_t>(m.other_range));
        Fault drop;
        drop.kind = FaultKind::Close;
        drop.function = 4;
        rig.sim.add_fault(drop);
        uint32_t status = 0;
        read_all(rig.handle, &status);
        EXPECT_NE(status, kBase);
        std::vector<TarvixReading> r;
        for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
            rig.sim.clear_log();
            r = read_all(rig.handle, &status);
            if (status == kBase) break;
            std::this_thread::sleep_for(100ms);
        }
        ASSERT_EQ(status, kBase);
        EXPECT_TRUE(channel_one_off(m, r));
        EXPECT_TRUE(other_range(m, r));
        // The model code first: every library checks it once per link.
        EXPECT_EQ(rig.log(), (std::vector<Request>{req(3, 5, 1), req(3, 11, 1), values_read(m),
                                                   req(3, m.disable_register, 1)}));
    }
}

// An independent Modbus client switches channel 1 off and sets the range on each model at once;
// each shows within the window, and the reads meanwhile read each setting again once at most.
TEST(SettingsCache, AChangeByAnotherClientShowsWithinTheWindow) {
    std::vector<std::unique_ptr<Rig>> rigs;
    for (const InputModel& m : kInputModels) {
        rigs.push_back(std::make_unique<Rig>(m.model));
        first_read(*rigs.back(), m);
    }
    auto write = [](const Rig& rig, int reg, uint32_t value) {
        std::string command = "mbpoll -m tcp -a 1 -1 -t 4 -r " + std::to_string(reg) + " -p " +
                              std::to_string(rig.sim.port()) + " 127.0.0.1 " + std::to_string(value) + " >/dev/null";
        return std::system(command.c_str());
    };
    auto changed = std::chrono::steady_clock::now();
    for (size_t i = 0; i < rigs.size(); ++i) {
        const InputModel& m = kInputModels[i];
        ASSERT_EQ(write(*rigs[i], m.disable_register, 0x02), 0) << "mbpoll is needed";
        ASSERT_EQ(write(*rigs[i], 11, m.other_range), 0);
        EXPECT_EQ(rigs[i]->holding(m.disable_register), 0x02);
    }
    std::vector<bool> seen(rigs.size(), false);
    auto deadline = changed + kDocumentedWindow + 1s;  // a poll's slack past the window
    while (std::chrono::steady_clock::now() < deadline) {
        bool all = true;
        for (size_t i = 0; i < rigs.size(); ++i) {
            std::vector<TarvixReading> r = read_all(rigs[i]->handle);
            if (channel_one_off(kInputModels[i], r) && other_range(kInputModels[i], r)) seen[i] = true;
            all = all && seen[i];
        }
        if (all) break;
        std::this_thread::sleep_for(250ms);
    }
    for (size_t i = 0; i < rigs.size(); ++i) {
        const InputModel& m = kInputModels[i];
        EXPECT_TRUE(seen[i]) << m.model;
        int mask_reads = 0, range_reads = 0;
        for (const Request& q : rigs[i]->log()) {
            mask_reads += q == req(3, m.disable_register, 1);
            range_reads += q == req(3, 11, 1);
        }
        EXPECT_EQ(mask_reads, 1) << m.model;
        EXPECT_EQ(range_reads, 1) << m.model;
    }
}

}  // namespace
}  // namespace tarvix::test
