#pragma once

#include "serve/mqtt_link.h"

#include <mosquitto.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <semaphore>

// A connect step of the MQTT link held until the test lets it go, as a look-up of the broker's host name that
// does not answer. It gives up by itself after a bound, with a result no test expects, so that a link calling
// it on the main thread fails the test instead of hanging it. Copies share one gate.
class HeldMqttConnect {
public:
    static constexpr std::chrono::seconds kBound{30};

    // `then` is what the step does once let go: fail the look-up, or connect for real.
    serve::MqttConnect step(serve::MqttConnect then) const
    {
        return
            [state = m_state, then = std::move(then)](mosquitto *client, const serve::MqttEndpoint &endpoint) -> int {
                ++state->calls;
                const bool letGo = state->gate.try_acquire_for(kBound);
                state->answered = true;
                return letGo ? then(client, endpoint) : MOSQ_ERR_UNKNOWN;
            };
    }
    void letGo() const { m_state->gate.release(); }
    // How many times the link called the step, and whether the last call came back.
    int calls() const { return m_state->calls; }
    bool answered() const { return m_state->answered; }

    static int failedLookup(mosquitto *, const serve::MqttEndpoint &) { return MOSQ_ERR_EAI; }

private:
    struct State {
        std::binary_semaphore gate{0};
        std::atomic<int> calls{0};
        std::atomic<bool> answered{false};
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};
