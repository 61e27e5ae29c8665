#include "cli/RunOutputNames.h"

#include <algorithm>

CRunOutputNames::Taken CRunOutputNames::Take(const std::string& input, const Naming& naming)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return TakeLocked(input, naming);
}

CRunOutputNames::Taken CRunOutputNames::TakeInTurn(std::size_t index, const std::string& input, const Naming& naming)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (nextTurn_ < index) {
        // Woken only when its own turn comes, not at every turn before it.
        std::condition_variable turn;
        waiting_.emplace(index, &turn);
        turn.wait(lock, [&] { return nextTurn_ >= index; });
        waiting_.erase(index);
    }
    Taken taken = TakeLocked(input, naming);
    PassTurnLocked(index);
    return taken;
}

void CRunOutputNames::EndTurn(std::size_t index)
{
    std::lock_guard<std::mutex> lock(mutex_);
    PassTurnLocked(index);
}

CRunOutputNames::Taken CRunOutputNames::TakeLocked(const std::string& input, const Naming& naming)
{
    Taken taken;
    const std::string* clash = nullptr;  // the first name of the command's own naming that was taken
    for (unsigned k = 1;; ++k) {
        taken.names = naming(k);
        taken.number = k;
        const auto owned = std::find_if(taken.names.begin(), taken.names.end(),
                                        [&](const std::string& name) { return owners_.count(name) != 0; });
        if (owned == taken.names.end())
            break;
        if (clash == nullptr)
            clash = &owners_.find(*owned)->first;
    }
    if (clash != nullptr && !taken.names.empty()) {
        taken.note = "kestrova: " + *clash + " is written for " + owners_.at(*clash) + " in this run, so " + input +
                     " is written to " + taken.names.front() + (taken.names.size() > 1 ? " and on" : "");
    }
    for (const std::string& name : taken.names)
        owners_.emplace(name, input);
    return taken;
}

void CRunOutputNames::PassTurnLocked(std::size_t index)
{
    if (index < nextTurn_)
        return;
    if (index > nextTurn_) {
        endedEarly_.insert(index);
        return;
    }
    ++nextTurn_;
    while (!endedEarly_.empty() && *endedEarly_.begin() == nextTurn_) {
        endedEarly_.erase(endedEarly_.begin());
        ++nextTurn_;
    }
    if (const auto next = waiting_.find(nextTurn_); next != waiting_.end())
        next->second->notify_one();
}
