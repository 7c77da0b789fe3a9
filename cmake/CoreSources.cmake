# The protocol core's sources (plain C++, no Qt), relative to src/. The main build and the fuzz build both
# compile exactly this list: a new core file is one line here.
set(HT4730_CORE_SOURCES
  modbus/bus_listener.cpp
  modbus/crc16.cpp
  modbus/hex_text.cpp
  modbus/mbap.cpp
  modbus/number_text.cpp
  modbus/reply_check.cpp
  modbus/request_frame.cpp
  modbus/wire_timing.cpp
  reading/poll_period.cpp
  reading/read_request.cpp
  reading/register_decoding.cpp
  reading/reply_dispatch.cpp
  config/device_address.cpp
  config/device_info.cpp
  config/parameter_write.cpp
  config/station_list.cpp
)

# ht4730_core_sources(VAR ROOT): the list with the path of src/ (ROOT) in front of each file.
function(ht4730_core_sources var root)
  list(TRANSFORM HT4730_CORE_SOURCES PREPEND "${root}/" OUTPUT_VARIABLE sources)
  set(${var} ${sources} PARENT_SCOPE)
endfunction()
