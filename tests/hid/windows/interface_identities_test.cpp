/*
 * These tests pin down how an interface path is turned into a node identity. Until a removal is
 * noticed the identity is the path itself; each noticed removal changes what the next lookup of
 * that path returns, and lookups in between leave it alone. Each test builds its own object, so no
 * removal carries over from one test to another.
 */
#include <gtest/gtest.h>

#include <string>

#include "hid/windows/interface_identities.h"

namespace {

const std::string kPath = R"(\\?\hid#vid_0000&pid_0012#7&2a5b1c3&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})";
const std::string kOtherPath = R"(\\?\hid#vid_0000&pid_00f0#7&1f0e2d1&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})";

} // namespace

TEST(InterfaceIdentities, PathIsItsOwnIdentityUntilARemovalIsNoticed)
{
    InterfaceIdentities identities;
    EXPECT_EQ(identities.nodeIdOf(kPath), kPath);
    EXPECT_EQ(identities.nodeIdOf(kPath), kPath);
}

TEST(InterfaceIdentities, EachRemovalStartsANewIdentityThatThenStaysPut)
{
    InterfaceIdentities identities;
    const std::string before = identities.nodeIdOf(kPath);

    identities.noticeRemoval(kPath);
    const std::string afterFirst = identities.nodeIdOf(kPath);
    EXPECT_NE(afterFirst, before);
    EXPECT_EQ(identities.nodeIdOf(kPath), afterFirst) << "listing again without a removal must keep the identity";

    identities.noticeRemoval(kPath);
    const std::string afterSecond = identities.nodeIdOf(kPath);
    EXPECT_NE(afterSecond, afterFirst);
    // Comparing with the first identity as well rules out one that merely flips back and forth
    // between two values.
    EXPECT_NE(afterSecond, before);
}

TEST(InterfaceIdentities, RemovalNoticeMatchesThePathWhateverItsCase)
{
    // Removal notices spell paths in capitals, SetupAPI in small letters.
    std::string shouted = kPath;
    for (char& c : shouted)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');

    InterfaceIdentities identities;
    identities.noticeRemoval(shouted);
    EXPECT_NE(identities.nodeIdOf(kPath), kPath);
}

TEST(InterfaceIdentities, RemovalOfOneInterfaceLeavesTheOthersAlone)
{
    InterfaceIdentities identities;
    identities.noticeRemoval(kOtherPath);
    EXPECT_EQ(identities.nodeIdOf(kPath), kPath);
    EXPECT_NE(identities.nodeIdOf(kOtherPath), kOtherPath);
}

TEST(InterfaceIdentities, RemovalWithoutAPathIsIgnored)
{
    InterfaceIdentities identities;
    // Were the empty path recorded like a real one, the lookup of "" below would no longer give
    // back "".
    identities.noticeRemoval("");
    EXPECT_EQ(identities.nodeIdOf(""), "");
    EXPECT_EQ(identities.nodeIdOf(kPath), kPath);
}
