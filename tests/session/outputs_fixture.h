#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

// A folder of its own per test, as the state base and for files that stand
// in for card nodes (a lease is a flock, which any file takes).
class OutputsFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        char name[] = "/tmp/quendrix-outputs-test.XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        base_ = name;
    }
    void TearDown() override { std::filesystem::remove_all(base_); }

    // A node stand-in: an empty regular file.
    std::string node(const std::string& name = "hidraw7")
    {
        const std::string path = base_ + "/" + name;
        std::ofstream(path).flush();
        return path;
    }

    static std::vector<uint8_t> contents(const std::string& path)
    {
        std::ifstream file(path, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
    }

    // Waits for done, at most timeout; the last answer.
    static bool eventually(const std::function<bool()>& done,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return done();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    std::string base_;
};
