#pragma once

#include <QString>

#include <cstdint>

// The UUID of the filesystem on a device, as the item key's volume part. Looked up once per device
// and remembered for the life of the process: a scan asks for it once per entry.
namespace VolumeUUID {

// The filesystem UUID of `device` (a st_dev value), or FileIdentity::unknownVolume when the
// filesystem has none (tmpfs, overlay, proc) or it cannot be found out.
QString forDevice(std::uint64_t device);

} // namespace VolumeUUID
