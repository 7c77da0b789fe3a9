#pragma once

// The [mqtt] table of the service's configuration: where the readings are published besides the scrape.

#include "serve/config_problems.h"

#include <toml++/toml.h>

namespace serve {

struct MqttConfig {
    bool enabled = false; // an [mqtt] table was given and accepted
};

// Reads the [mqtt] table into `config`; each key it does not accept is a problem at the key's place. The
// configuration reader calls it for the table when the file has one.
void readMqttSection(const toml::table &table, MqttConfig &config, ConfigProblems &problems);

} // namespace serve
