// What a payload on the gateway's status topic says about the role: a status is read only
// when every field the lease uses has its type and range; anything else is refused with a
// reason naming the limit, and the lease leaves the role where it is.
#include <gtest/gtest.h>

#include "link/role_status.h"

namespace tarvix::gateway {
namespace {

struct Readable {
    const char* payload;
    bool online;
    int64_t term;
    const char* token;
};

TEST(RoleStatus, ReadsWhatAStatusSays) {
    const Readable cases[] = {
        {.payload = "", .online = false, .term = 0, .token = ""},
        {.payload = R"({"v":1,"state":"offline"})", .online = false, .term = 0, .token = ""},
        {.payload = R"({"v":1,"state":"online","token":"ab12","term":7,"time":"x"})",
         .online = true,
         .term = 7,
         .token = "ab12"},
        {.payload = R"({"state":"online","token":"ab12"})", .online = true, .term = 0, .token = "ab12"},
        {.payload = R"({"state":"wrong","term":9007199254740992})", .online = false, .term = kMaxTerm, .token = ""},
    };
    for (const auto& c : cases) {
        std::string why;
        auto status = read_role_status(c.payload, why);
        ASSERT_TRUE(status) << c.payload << ": " << why;
        EXPECT_EQ(status->online, c.online) << c.payload;
        EXPECT_EQ(status->term, c.term) << c.payload;
        EXPECT_EQ(status->token, c.token) << c.payload;
    }
}

TEST(RoleStatus, RefusesWhatIsNotAStatusNamingTheLimit) {
    const std::string deep = std::string(500, '[') + std::string(500, ']');
    const std::string long_token = R"({"state":"online","token":")" + std::string(65, 'a') + R"("})";
    const std::string huge = R"({"state":"online","pad":")" + std::string(70000, 'x') + R"("})";
    const std::pair<std::string, std::string> cases[] = {
        {"{offline", "malformed"},
        {"[1,2]", "\"state\""},
        {R"({"state":1})", "\"state\""},
        {R"({"state":"online","term":0})", "from 1 to"},
        {R"({"state":"online","term":-3})", "from 1 to"},
        {R"({"state":"online","term":1.5})", "from 1 to"},
        {R"({"state":"online","term":"4"})", "from 1 to"},
        {R"({"state":"online","term":9007199254740993})", "from 1 to"},
        {R"({"state":"online","term":18446744073709551615})", "from 1 to"},
        {R"({"state":"online","token":7})", "at most 64"},
        {long_token, "at most 64"},
        {deep, "deep"},
        {huge, "bytes"},
    };
    for (const auto& [payload, reason] : cases) {
        std::string why;
        EXPECT_FALSE(read_role_status(payload, why)) << payload.substr(0, 80);
        EXPECT_NE(why.find(reason), std::string::npos) << payload.substr(0, 80) << ": " << why;
    }
}

}  // namespace
}  // namespace tarvix::gateway
