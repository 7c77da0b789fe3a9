#include "serve/mqtt_config.h"

namespace serve {

void readMqttSection(const toml::table &table, MqttConfig &config, ConfigProblems &problems)
{
    // No publishing to a broker yet: every key is refused, so a file written for it is not taken as served.
    for (const auto &[key, value] : table)
        problems.unknownKey(key, "[mqtt]");
    config.enabled = false;
}

} // namespace serve
