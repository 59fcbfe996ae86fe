// What the broker link tells the role lease (on the link's network thread), and the one
// question it asks it before each command.
#pragma once

#include <string>

namespace tarvix::gateway {

class RoleWatch {
public:
    virtual ~RoleWatch() = default;
    // A link was made; its subscriptions follow.
    virtual void link_up() = 0;
    // A payload on the gateway's status topic or on a standby's own ("" when cleared).
    virtual void heard(const std::string& topic, const std::string& payload) = 0;
    // Every retained status of the current link has arrived (none may have).
    virtual void retained_heard() = 0;
    // Whether this instance holds the role as the broker last showed it: commands run only then.
    virtual bool may_command() = 0;
};

}  // namespace tarvix::gateway
