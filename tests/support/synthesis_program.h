#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace quorix::test {

// Runs a program that makes or converts sound files (espeak-ng, flite, sox), found on PATH, with the
// given arguments, no shell; its output is discarded, and its errors too when `quietErrors`. True
// when it ran and exited with 0.
// It never reaches a sound server: espeak-ng opens a playback stream even when it only writes a
// file, and on the test run's shared sound server the capture tests would record that stream as
// another application playing.
inline bool runSynthesisProgram(const std::vector<std::string>& arguments, bool quietErrors) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    static const char kNoServer[] = "PULSE_SERVER=unix:/nonexistent";
    std::vector<char*> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        if (std::strncmp(*variable, "PULSE_SERVER=", 13) != 0) environment.push_back(*variable);
    }
    environment.push_back(const_cast<char*>(kNoServer));
    environment.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (quietErrors) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environment.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace quorix::test
