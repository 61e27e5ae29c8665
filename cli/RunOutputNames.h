#pragma once
// The output names one run has given out, so that every output is written once per run: an input
// whose name another input of the run took gets the first free name of " (2)", " (3)", ... (where the
// number goes is the command's naming). Names are compared as they are spelt: names that differ in
// case are distinct files. The names are given out in list order, also where inputs are worked on
// side by side, so a run names its outputs alike however its threads finish.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class CRunOutputNames {
public:
    // The names of one input's outputs on try k: 1 is the command's own naming, k >= 2 carries " (k)".
    using Naming = std::function<std::vector<std::string>(unsigned k)>;
    // The output check of a try's names (COutputGuard): the notes of the names that must be kept, empty
    // when all may be written.
    using Check = std::function<std::string(const std::vector<std::string>& names)>;

    CRunOutputNames() = default;
    // firstStandsForAll: the naming gives only the first of each input's outputs, the others are named
    // alike from it (the frame files of a split), and the notes say so.
    explicit CRunOutputNames(bool firstStandsForAll) : firstStandsForAll_(firstStandsForAll) {}

    struct Taken {
        std::vector<std::string> names;
        unsigned number = 1;   // the try they are of
        bool kept = false;     // the check refused them: nothing is written for the input
        std::string note;      // for standard error: where the outputs went and why, and what was kept
    };

    // For commands that handle their inputs one after another: the names of the first try that no
    // earlier input took, taken for input now when the check lets them be written. Names the check
    // refuses are given to no one, so each input whose output they would be is named as kept, and a
    // note never says a name is another input's when nothing was written there for it.
    Taken Take(const std::string& input, const Naming& naming, const Check& check);

    // For commands that work on their inputs side by side: input `index` of the list takes its names
    // only once every input before it has taken its own or ended its turn. Every index must end its
    // turn (EndTurn) on every way out of its work, or the inputs after it wait for ever; the runner
    // starts inputs in list order, so an input never waits for one that has not started.
    Taken TakeInTurn(std::size_t index, const std::string& input, const Naming& naming, const Check& check);
    // Ends the turn of input `index` without names; nothing once it took them or ended it before.
    void EndTurn(std::size_t index);

private:
    Taken TakeLocked(const std::string& input, const Naming& naming, const Check& check);
    void PassTurnLocked(std::size_t index);

    bool firstStandsForAll_ = false;
    std::mutex mutex_;
    std::unordered_map<std::string, std::string> owners_;  // output name -> the input it was given to
    std::size_t nextTurn_ = 0;                               // every index below it has had its turn
    std::set<std::size_t> endedEarly_;                       // turns ended above nextTurn_
    std::map<std::size_t, std::condition_variable*> waiting_;  // inputs waiting for their turn
};
