#pragma once
// MAVLink enumeration constants (mavlink::enums::MAV_TYPE_GCS, MAV_CMD_COMPONENT_ARM_DISARM, ...),
// generated from the tables. Include only where the constants are used: it is large.
#include "mavlink_gen/enums.hpp"
