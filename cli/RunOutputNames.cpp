/*
 * Gives each input of a run its output names under one mutex. TakeLocked tries the naming with k =
 * 1, 2, ... until no name of a try is in owners_, runs the check on that try, and records the
 * names as the input's unless the check kept them. Take serves inputs handled one after another.
 * TakeInTurn and EndTurn order parallel inputs by list index: input n takes names only after
 * inputs 0..n-1 have taken theirs or ended their turn, tracked by nextTurn_, endedEarly_ and
 * waiting_.
 */
#include "cli/RunOutputNames.h"

#include <algorithm>

CRunOutputNames::Taken CRunOutputNames::Take(const std::string& input, const Naming& naming, const Check& check)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return TakeLocked(input, naming, check);
}

CRunOutputNames::Taken CRunOutputNames::TakeInTurn(std::size_t index, const std::string& input, const Naming& naming,
                                                   const Check& check)
{
    // A unique_lock is needed because the condition variable's wait releases and retakes it.
    std::unique_lock<std::mutex> lock(mutex_);
    if (nextTurn_ < index) {
        // Woken only when its own turn comes, not at every turn before it.
        std::condition_variable turn;
        waiting_.emplace(index, &turn);
        turn.wait(lock, [&] { return nextTurn_ >= index; });
        waiting_.erase(index);
    }
    Taken taken = TakeLocked(input, naming, check);
    // The turn passes even when the check kept the names, so later inputs stop waiting either way.
    PassTurnLocked(index);
    return taken;
}

void CRunOutputNames::EndTurn(std::size_t index)
{
    std::lock_guard<std::mutex> lock(mutex_);
    PassTurnLocked(index);
}

CRunOutputNames::Taken CRunOutputNames::TakeLocked(const std::string& input, const Naming& naming, const Check& check)
{
    Taken taken;
    const std::string* clash = nullptr;  // the first name of the command's own naming that was taken
    // Ends at the first try with no owned name. An empty naming ends at k = 1.
    for (unsigned k = 1;; ++k) {
        taken.names = naming(k);
        taken.number = k;
        const auto owned = std::find_if(taken.names.begin(), taken.names.end(),
                                        [&](const std::string& name) { return owners_.count(name) != 0; });
        if (owned == taken.names.end())
            break;
        // Only the first clashing try sets this, which is k = 1. Keys of the unordered_map stay
        // put across inserts, and owners_ is never erased from, so the pointer stays valid.
        if (clash == nullptr)
            clash = &owners_.find(*owned)->first;
    }
    // Under the lock: the next input's turn sees whether these names were given out.
    std::string kept = taken.names.empty() ? std::string() : check(taken.names);
    taken.kept = !kept.empty();
    if (clash != nullptr && !taken.names.empty()) {
        // For example, if a.dcm already owns x.dcm, then b.dcm gets its try-2 name with a note
        // that x.dcm is given to a.dcm.
        taken.note = "kestrova: " + *clash + " is given to " + owners_.at(*clash) + " in this run, so " + input +
                     (taken.kept ? " would be written to " : " is written to ") + taken.names.front() +
                     (taken.names.size() > 1 || firstStandsForAll_ ? " and on" : "");
    }
    // Kept names are not entered in owners_.
    if (taken.kept) {
        taken.note += (taken.note.empty() ? "" : "\n") + kept;
        return taken;
    }
    for (const std::string& name : taken.names)
        owners_.emplace(name, input);
    return taken;
}

void CRunOutputNames::PassTurnLocked(std::size_t index)
{
    // The turn has already passed, as when EndTurn follows TakeInTurn.
    if (index < nextTurn_)
        return;
    // The turn ended ahead of its place; it is remembered so it is skipped when reached.
    if (index > nextTurn_) {
        endedEarly_.insert(index);
        return;
    }
    // With nextTurn_ 2 and endedEarly_ {3,4,6}, passing turn 2 moves nextTurn_ to 5 and leaves 6
    // behind.
    ++nextTurn_;
    while (!endedEarly_.empty() && *endedEarly_.begin() == nextTurn_) {
        endedEarly_.erase(endedEarly_.begin());
        ++nextTurn_;
    }
    if (const auto next = waiting_.find(nextTurn_); next != waiting_.end())
        next->second->notify_one();
}
