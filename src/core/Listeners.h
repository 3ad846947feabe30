#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

// Any number of listeners of one kind, each told in the order it subscribed. A
// listener subscribes and holds the Subscription it gets: when the handle goes (or is
// reset) the listener is told nothing more, also when that happens while the others
// are being told, and a handle may outlive what it subscribed to.
//
// On one thread only, the one whose changes are told.
template <class Listener>
class Listeners {
    struct State {
        std::vector<Listener*> listeners;  // null: unsubscribed while telling
        int telling = 0;
    };

public:
    class [[nodiscard]] Subscription {
    public:
        Subscription() = default;
        ~Subscription() { Reset(); }
        Subscription(Subscription&& other) noexcept : m_state(std::move(other.m_state)), m_listener(other.m_listener)
        {
            other.m_listener = nullptr;
        }
        Subscription& operator=(Subscription&& other) noexcept
        {
            if (this != &other) {
                Reset();
                m_state = std::move(other.m_state);
                m_listener = std::exchange(other.m_listener, nullptr);
            }
            return *this;
        }
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;

        explicit operator bool() const { return m_listener && !m_state.expired(); }

        // Unsubscribes now.
        void Reset()
        {
            const std::shared_ptr<State> state = m_state.lock();
            m_state.reset();
            Listener* const listener = std::exchange(m_listener, nullptr);
            if (!state || !listener)
                return;
            auto& all = state->listeners;
            const auto it = std::find(all.begin(), all.end(), listener);
            if (it == all.end())
                return;
            if (state->telling > 0)
                *it = nullptr;  // passed over, and erased once the telling is done
            else
                all.erase(it);
        }

    private:
        friend class Listeners;
        Subscription(const std::shared_ptr<State>& state, Listener* listener) : m_state(state), m_listener(listener) {}

        std::weak_ptr<State> m_state;
        Listener* m_listener = nullptr;
    };

    Listeners() : m_state(std::make_shared<State>()) {}
    Listeners(const Listeners&) = delete;
    Listeners& operator=(const Listeners&) = delete;

    Subscription Subscribe(Listener& listener)
    {
        m_state->listeners.push_back(&listener);
        return Subscription(m_state, &listener);
    }

    size_t size() const
    {
        return static_cast<size_t>(
            std::count_if(m_state->listeners.begin(), m_state->listeners.end(), [](Listener* l) { return l; }));
    }

    // Calls `tell(listener)` for each listener subscribed when the telling began that
    // is still subscribed when its turn comes.
    template <class Call>
    void Tell(Call&& tell) const
    {
        State& state = *m_state;
        if (state.listeners.empty())
            return;
        ++state.telling;
        // By position: a listener subscribed meanwhile is added at the end, and hears
        // from the next change on.
        const size_t count = state.listeners.size();
        for (size_t i = 0; i < count; ++i)
            if (Listener* const listener = state.listeners[i])
                tell(*listener);
        if (--state.telling == 0)
            state.listeners.erase(std::remove(state.listeners.begin(), state.listeners.end(), nullptr),
                                  state.listeners.end());
    }

private:
    std::shared_ptr<State> m_state;
};
