/*
 * Passes a stop from a signal to the command window. SignalWatcher waits for SIGINT and SIGTERM
 * with an asio signal_set on its own io_context and thread, calls Trigger, and waits again.
 * Trigger and SetWindow post under one lock, so a stop reaches the window whichever of the two
 * comes first.
 */
#include "cli/stop_relay.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <cstdlib>
#include <thread>

namespace qrv {

void StopRelay::SetWindow(WindowHandle window)
{
    std::lock_guard guard(m_lock);
    m_window = window;
    if (window && Triggered()) WindowRegistry::Post(window, kMessage, std::uintptr_t(Signal()), 0);
}

void StopRelay::Trigger(int signal)
{
    std::lock_guard guard(m_lock);
    int expected = 0;
    // Only the first signal is kept; a non-positive number is stored as SIGINT.
    m_signal.compare_exchange_strong(expected, signal > 0 ? signal : SIGINT);
    if (m_window) WindowRegistry::Post(m_window, kMessage, std::uintptr_t(Signal()), 0);
}

struct SignalWatcher::State {
    explicit State(StopRelay& stop) : relay(stop), signals(context, SIGINT, SIGTERM) {}

    void Arm()
    {
        signals.async_wait([this](const boost::system::error_code& ec, int signal) {
            if (ec) return;
            // A second signal exits at once with status 130 without any cleanup.
            if (relay.Triggered()) std::_Exit(130);
            relay.Trigger(signal);
            Arm();
        });
    }

    StopRelay& relay;
    boost::asio::io_context context;
    boost::asio::signal_set signals;
    std::thread thread;
};

SignalWatcher::SignalWatcher(StopRelay& relay) : m_state(std::make_unique<State>(relay))
{
    m_state->Arm();
    m_state->thread = std::thread([state = m_state.get()] { state->context.run(); });
}

SignalWatcher::~SignalWatcher()
{
    // Stopping the io_context ends run() on the watcher thread, so join returns.
    m_state->context.stop();
    m_state->thread.join();
}

}  // namespace qrv
