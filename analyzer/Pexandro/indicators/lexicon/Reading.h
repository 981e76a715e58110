#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace Pexandro::lexicon {

// Why an ink zone could not be read (no circle-shaped blob, no front ...). The
// chemical-indicator class turns it into the result "UNKNOWN"; it is not an error
// of the settings or of the program.
struct ReadingFailure {
    std::string reason;
};

// The outcome of a reading: its value, or the failure that prevented it.
template <class T> class Reading {
public:
    Reading(T value)
        : m_outcome(std::in_place_index<0>, std::move(value))
    {
    }
    Reading(ReadingFailure failure)
        : m_outcome(std::in_place_index<1>, std::move(failure))
    {
    }

    [[nodiscard]] bool ok() const { return m_outcome.index() == 0; }
    explicit operator bool() const { return ok(); }

    // The value; asking a failed reading for it is a programming error.
    [[nodiscard]] const T& value() const&
    {
        check();
        return std::get<0>(m_outcome);
    }
    [[nodiscard]] T& value() &
    {
        check();
        return std::get<0>(m_outcome);
    }
    [[nodiscard]] T&& value() &&
    {
        check();
        return std::get<0>(std::move(m_outcome));
    }
    const T* operator->() const { return &value(); }
    T* operator->() { return &value(); }

    // The failure; only for a reading that is not ok().
    [[nodiscard]] const ReadingFailure& failure() const
    {
        if (ok())
            throw std::logic_error("the reading did not fail");
        return std::get<1>(m_outcome);
    }

private:
    void check() const
    {
        if (!ok())
            throw std::logic_error("reading failed: " + std::get<1>(m_outcome).reason);
    }

    std::variant<T, ReadingFailure> m_outcome;
};

} // namespace Pexandro::lexicon
