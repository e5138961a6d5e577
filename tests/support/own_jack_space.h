#pragma once

// JACK keeps everything a client needs to find and reach a server in /dev/shm: the server's socket, its list of
// running servers, the shared memory of its graph and the semaphores. A test executable built with own_jack_space.cpp
// (ulvo_test's OWN_JACK_SPACE, or ulvo_own_jack_space) leaves the machine's /dev/shm before its main: it gets a mount
// namespace of its own with an empty /dev/shm, which every program it starts (its JACK servers, the player, the JACK
// helper) inherits. Its servers are then out of reach of every other process of the machine (another developer's
// player, another test run's), and the machine's servers out of reach of the programs under test. As root the process
// makes the namespace itself; otherwise it does so inside a user namespace of its own that maps only its own user.
// Where neither is allowed, it stays in the machine's /dev/shm (a line on its standard error says so), where its
// servers' names unique to the process are all that keeps them apart.

namespace testsupport {

// True when this process, or the test process that started it, has a /dev/shm of its own.
bool InOwnJackSpace();

// The machine's /dev/shm, a folder descriptor opened before this process left it (for a test that checks what is out
// of reach); -1 when this process did not leave it itself.
int MachineSharedMemoryFolder();

} // namespace testsupport
