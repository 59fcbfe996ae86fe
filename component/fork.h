// What a fork() does to the component, in one place: it waits for the
// transfers in progress on every live connection (so a child never inherits
// one half done), and the child counts one more process generation, by which
// its connections know that the sockets they hold are the parent's.
#pragma once

namespace tarvix::component {

// The forks this process came out of as a child; installs the fork handlers
// on first use.
unsigned process_generation();

}  // namespace tarvix::component
