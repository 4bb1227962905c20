/*
 * Claims a card's outputs for one program and ties together the lease, the record of what was last
 * sent and, when asked for, the guard. The order matters: the lease comes first because the guard
 * is started with its descriptor, and at the end the guard goes before the lease. Without the
 * lease or a requested guard the claim fails, while an unusable state folder only leaves it
 * without a record. A card's holder and its last outputs can also be asked for without claiming
 * it.
 */
#include "session/system_output_claims.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "session/output_lease.h"
#include "session/safe_state_guard.h"
#include "session/sent_outputs.h"

#ifndef QUENDRIX_GUARD_INSTALLED
// Used only when the build does not define a path itself.
#define QUENDRIX_GUARD_INSTALLED "/usr/lib/quendrix/quendrix_guard"
#endif

namespace {

// There is no default case, so that a compiler can warn when a new ending is not handled here.
GuardEnding endingOf(SafeStateGuard::Ending ending)
{
    switch (ending) {
    case SafeStateGuard::Ending::Sent: return GuardEnding::Sent;
    case SafeStateGuard::Ending::Nothing: return GuardEnding::Nothing;
    case SafeStateGuard::Ending::NotSent: return GuardEnding::NotSent;
    case SafeStateGuard::Ending::CardGone: return GuardEnding::CardGone;
    case SafeStateGuard::Ending::Gone: break;
    }
    return GuardEnding::Gone;
}

// What a successful claim hands out. The members are open to SystemClaims, which passes on the
// lease's descriptor and adds the guard after construction; guard_ stays empty when none was asked
// for, and record_ when there is no usable state folder.
class SystemClaim : public OutputClaim {
public:
    SystemClaim(std::unique_ptr<OutputLease> lease, std::optional<SentOutputsRecord> record, std::string program,
                std::string recordProblem)
        : lease_(std::move(lease)), record_(std::move(record)), program_(std::move(program)),
          recordProblem_(std::move(recordProblem))
    {
    }
    ~SystemClaim() override
    {
        guard_.reset(); // sends the safe state, while the lease still holds
        lease_.reset();
    }

    std::optional<SentOutputs> lastSent() override { return record_ ? record_->load() : std::nullopt; }
    void sent(const CardOutputs& outputs) override
    {
        std::string error;
        if (record_) record_->store(outputs, program_, error);
    }
    std::string recordProblem() override { return recordProblem_; }
    bool setSafeState(const std::optional<CardOutputs>& state, std::string& error) override
    {
        if (!guard_) {
            error = "no guard";
            return false;
        }
        return guard_->setSafeState(state, error);
    }
    bool guardRunning() override { return guard_ && guard_->running(); }
    // The guard object is kept after ending, so a later call asks it again and gets its first
    // answer instead of NoGuard.
    GuardEnding end(std::string& why) override { return guard_ ? endingOf(guard_->end(why)) : GuardEnding::NoGuard; }

    std::unique_ptr<OutputLease> lease_;
    std::unique_ptr<SafeStateGuard> guard_;
    std::optional<SentOutputsRecord> record_;
    std::string program_;
    std::string recordProblem_;
};

class SystemClaims : public OutputClaims {
public:
    explicit SystemClaims(OutputsPlace place) : place_(std::move(place)) {}

    std::unique_ptr<OutputClaim> claim(const ListedCard& card, const std::string& program,
                                       const std::optional<std::optional<CardOutputs>>& guardedWith, Result& result,
                                       std::optional<LeaseHolder>& holder, std::string& error) override
    {
        const std::string lock = lockPath(card);
        // A simulated card has no node to lock, so its lock file is made here if missing. Without
        // a lock folder the path is the card's own node, which must not be created.
        if (!place_.lockFolder.empty()) {
            const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
            // Only the file's existence matters; the lease is taken by path below.
            if (fd >= 0) ::close(fd);
        }
        OutputLease::Result taken;
        auto lease = OutputLease::take(lock, program, place_.stateBase, taken, holder, error);
        if (!lease) {
            // Held, NoAccess and Gone keep their meaning for the caller; whatever else take()
            // reports becomes Failed.
            result = taken == OutputLease::Result::Held       ? Result::Held
                     : taken == OutputLease::Result::NoAccess ? Result::NoAccess
                     : taken == OutputLease::Result::Gone     ? Result::Gone
                                                              : Result::Failed;
            return nullptr;
        }
        std::string folderError;
        const auto folder = OwnStateFolder(place_.stateBase, folderError);
        // Without a folder the claim still goes ahead: lastSent() then gives nothing, sent()
        // stores nothing, and recordProblem() tells why.
        std::optional<SentOutputsRecord> record;
        if (folder) record.emplace(*folder, card.info.path, card.info.nodeId);
        auto claim = std::make_unique<SystemClaim>(std::move(lease), std::move(record), program,
                                                   folder ? std::string() : folderError);
        // Two levels of optional: an empty outer one means no guard at all, an outer one holding
        // nothing means a guard that leaves the outputs as they are, and a full one gives the
        // guard its safe state.
        if (guardedWith) {
            SafeStateGuard::Settings settings;
            settings.program = place_.guardProgram.empty() ? FindGuardProgram() : place_.guardProgram;
            // The lease was moved into the claim above, so the local pointer is empty by now.
            settings.nodeDescriptor = claim->lease_->descriptor();
            settings.cardNumber = card.number;
            settings.outputLength = card.info.outputReportByteLength;
            settings.safeState = *guardedWith;
            settings.writer = program + " (pid " + std::to_string(getpid()) + ")";
            // Otherwise recordFolder stays empty, which tells the guard to keep no record.
            if (folder) {
                settings.recordFolder = *folder;
                settings.nodePath = card.info.path;
                settings.nodeId = card.info.nodeId;
            }
            std::string guardError;
            claim->guard_ = SafeStateGuard::start(settings, guardError);
            if (!claim->guard_) {
                error = "its safe state cannot be kept: " + guardError;
                result = Result::Failed;
                // Returning destroys the claim and with it the lease, so a card whose guard did
                // not start is not left held.
                return nullptr;
            }
        }
        result = Result::Claimed;
        return claim;
    }

    std::optional<LeaseHolder> holder(const ListedCard& card) override
    {
        // The same lockPath() as in claim(), so that both look at the same lock.
        return OutputLease::holderOf(lockPath(card), place_.stateBase);
    }

    std::optional<SentOutputs> lastSent(const ListedCard& card) override
    {
        std::string error;
        // This makes the user's folder when it is missing, so even a mere question can create it.
        const auto folder = OwnStateFolder(place_.stateBase, error);
        if (!folder) return std::nullopt;
        return SentOutputsRecord(*folder, card.info.path, card.info.nodeId).load();
    }

private:
    std::string lockPath(const ListedCard& card) const
    {
        // With lock folder "/tmp/locks", a card at "sim/card 1" locks "/tmp/locks/card_1". Only
        // the last path part counts, so simulated cards must differ in it to have separate locks.
        return place_.lockFolder.empty() ? card.info.path : place_.lockFolder + "/" + NodeFileName(card.info.path);
    }

    OutputsPlace place_;
};

} // namespace

std::unique_ptr<OutputClaims> SystemOutputClaims(OutputsPlace place)
{
    return std::make_unique<SystemClaims>(std::move(place));
}

std::string FindGuardProgram(const std::string& folder)
{
    // A variable that is set but empty counts as not set. A given path is returned without a
    // check, so a wrong one shows only when the guard is started.
    if (const char* given = std::getenv("QUENDRIX_GUARD"); given && *given) return given;
    std::vector<std::string> candidates;
    if (!folder.empty()) {
        candidates.push_back(folder + "/quendrix_guard");
        // A module installed in PREFIX/lib/python3/dist-packages/quendrix:
        // PREFIX/lib/quendrix, whatever prefix it was installed with.
        candidates.push_back(folder + "/../../../quendrix/quendrix_guard");
    }
    candidates.push_back(QUENDRIX_GUARD_INSTALLED);
    // The first executable candidate wins, so the order of the list is the order of preference.
    for (const auto& candidate : candidates)
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    // Returned even though it was not found executable, so the caller gets a path to try and the
    // failure comes from starting it.
    return QUENDRIX_GUARD_INSTALLED;
}
