// Another model swapped in behind the same address: the model libraries and the
// catalog read the model code again on the new link and refuse with 0x0D before
// any write; the module that answers now sees one read of its model code and nothing else.
#include <chrono>
#include <functional>
#include <thread>

#include "rig.h"
#include "tarvix/Tarvix7319r.h"
#include "tarvix/Tarvix7341r.h"
#include "tarvix/Tarvix7362r.h"
#include "tarvix/Tarvix7373r.h"
#include "tarvix/Tarvix7386r.h"
#include "tarvix/TarvixModr.h"

namespace tarvix::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool is_write(const Request& r) { return r.function == 5 || r.function == 6 || r.function == 15 || r.function == 16; }

// Calls until the handle has a link again (the component reconnects a second after a loss).
uint32_t call_on_new_link(const std::function<uint32_t()>& call) {
    auto end = Clock::now() + 15s;
    uint32_t result = 0;
    for (;;) {
        result = call();
        uint8_t byte = result & 0xFF;
        // The analog output family reports a failed configuration read as "items failed".
        bool waiting = byte == ORVAM_CONNECTION_LOST || byte == ORVAM_CONNECT_REFUSED || byte == ORVAM_CONNECT_FAILED ||
                       byte == ORVAM_TIMEOUT || byte == TARVIX_STATUS_ITEMS_FAILED;
        if (!waiting || Clock::now() > end) return result;
        std::this_thread::sleep_for(100ms);
    }
}

struct SwapCase {
    const char* what;
    int before;  // the model that answered first
    int after;   // the model swapped in behind the same address
    uint32_t base;
    std::function<uint32_t(uint32_t handle)> write;  // a write the first model takes
    int touched;                                     // the holding register it would reach on the second model, or 0
};

TEST(ModelSwap, TheFirstWriteOnTheNewLinkIsRefusedWithWrongModelAndNothingReachesTheModule) {
    const SwapCase cases[] = {
        // The case seen in a plant: a 7373 range write reached a 7386's counter setting word.
        {"TC_SetInputRange", 7373, 7386, TARVIX_BASE_INPUT_RANGE, [](uint32_t h) { return TC_SetInputRange(h, 15); },
         11},
        {"AI_SetChannelStatus", 7362, 7341, TARVIX_BASE_AI,
         [](uint32_t h) { return AI_SetChannelStatus(h, 255, 0x0F); }, 30},
        {"RTD_SetInputRange", 7341, 7362, TARVIX_BASE_INPUT_RANGE, [](uint32_t h) { return RTD_SetInputRange(h, 33); },
         11},
        {"AO_SetAO", 7319, 7373, TARVIX_BASE_AO, [](uint32_t h) { return AO_SetAO(h, 0, 1.0); }, 23},
        {"DIO_SetDOs", 7386, 7319, TARVIX_BASE_DIO, [](uint32_t h) { return DIO_SetDOs(h, 0xFF); }, 0},
        {"MOD_SetOutput", 7319, 7386, TARVIX_BASE_MOD, [](uint32_t h) { return MOD_SetOutput(h, 0, 1.0); }, 0},
        {"MOD_SetRange", 7373, 7362, TARVIX_BASE_MOD, [](uint32_t h) { return MOD_SetRange(h, 0, 15); }, 11},
        {"MOD_LoadConfig", 7362, 7373, TARVIX_BASE_MOD,
         [](uint32_t h) { return MOD_LoadConfig(h, "{\"range\": 9}", 0, nullptr, 0); }, 11},
    };
    for (const SwapCase& c : cases) {
        sim::Simulator first(c.before);
        const uint16_t port = first.start();
        const std::string address = "127.0.0.1:" + std::to_string(port);
        uint32_t handle = 0;
        ASSERT_EQ(SYS_Install(&handle, address.c_str()), 0u) << c.what;
        ASSERT_EQ(c.write(handle), c.base) << c.what;  // the first model takes it
        first.stop();

        sim::Simulator second(c.after);
        second.set_live(false);
        ASSERT_EQ(second.start(port), port) << c.what;
        const uint16_t held = c.touched != 0 ? second.get(Area::HoldingRegisters, c.touched) : 0;
        second.clear_log();
        EXPECT_EQ(call_on_new_link([&] { return c.write(handle); }), c.base + TARVIX_STATUS_WRONG_MODEL) << c.what;
        // Once per link: the second refusal reads nothing again.
        EXPECT_EQ(c.write(handle), c.base + TARVIX_STATUS_WRONG_MODEL) << c.what;
        std::vector<Request> log = second.log();
        int model_reads = 0;
        for (const Request& r : log) {
            EXPECT_FALSE(is_write(r)) << c.what << ": function " << r.function << " #" << r.first;
            if (r.function == 3 && r.first == 5) ++model_reads;
        }
        EXPECT_EQ(model_reads, 1) << c.what;
        if (c.touched != 0) {
            EXPECT_EQ(second.get(Area::HoldingRegisters, c.touched), held) << c.what;
        }
        SYS_Release(handle);
    }
}

TEST(ModelSwap, DetectAdoptsTheModelNowAnsweringAndTheSameModelAfterAReconnectIsServed) {
    sim::Simulator first(7319);
    const uint16_t port = first.start();
    const std::string address = "127.0.0.1:" + std::to_string(port);
    uint32_t handle = 0;
    ASSERT_EQ(SYS_Install(&handle, address.c_str()), 0u);
    ASSERT_EQ(MOD_SetOutput(handle, 1, 2.0), TARVIX_BASE_MOD);
    first.stop();

    // The same model again (a module restarted): served as before.
    sim::Simulator again(7319);
    ASSERT_EQ(again.start(port), port);
    EXPECT_EQ(call_on_new_link([&] { return MOD_SetOutput(handle, 1, 3.0); }), TARVIX_BASE_MOD);
    EXPECT_EQ(AO_SetAO(handle, 2, 1.5), TARVIX_BASE_AO);
    again.stop();

    // Another model: refused until MOD_Detect is asked which model answers now.
    sim::Simulator other(7386);
    ASSERT_EQ(other.start(port), port);
    EXPECT_EQ(call_on_new_link([&] { return MOD_SetOutput(handle, 1, 1.0); }),
              TARVIX_BASE_MOD + TARVIX_STATUS_WRONG_MODEL);
    TarvixModelInfo info{};
    info.size = sizeof info;
    ASSERT_EQ(MOD_Detect(handle, &info), TARVIX_BASE_MOD);
    EXPECT_STREQ(info.code, "7386");
    EXPECT_EQ(MOD_SetOutput(handle, 1, 1.0), TARVIX_BASE_MOD);
    EXPECT_EQ(other.get(Area::Coils, 2), 1);
    SYS_Release(handle);
}

}  // namespace
}  // namespace tarvix::test
