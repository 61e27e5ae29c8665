#pragma once
// Sets a flag for the duration of a scope and restores it on every exit, so
// that a temporary switch of an encoding flag never outlives its operation.

class ScopedFlag {
public:
    ScopedFlag(bool& flag, bool value) : flag(flag), saved(flag) { flag = value; }
    ~ScopedFlag() { flag = saved; }
    ScopedFlag(const ScopedFlag&) = delete;
    ScopedFlag& operator=(const ScopedFlag&) = delete;

private:
    bool& flag;
    bool saved;
};
