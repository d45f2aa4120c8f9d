/*
 * Offers the three sensors' axes as signed numbers and their calibrations as C status codes. Each
 * axis is fetched by a call of its own, so nothing here ties x, y and z to one sample.
 */
#include <pellar/accel.h>
#include <pellar/gyro.h>
#include <pellar/magneto.h>

#include "device/imu.hpp"

using Private::Accel;
using Private::Gyro;
using Private::Magneto;

namespace {
// The registers hold two's-complement readings.
signed short asSigned(uint16_t raw) { return static_cast<signed short>(raw); }
// Success is 0, so a caller must not test the result as a truth value.
int calibrationResult(bool ok) { return ok ? 0 : -1; }
} // namespace

// A raw 0xFFFF comes out as -1, and 0x8000 as -32768.
signed short accel_x() { return asSigned(Accel::instance()->xAccel()); }
signed short accel_y() { return asSigned(Accel::instance()->yAccel()); }
signed short accel_z() { return asSigned(Accel::instance()->zAccel()); }
int accel_calibrate() { return calibrationResult(Accel::instance()->calibrate()); }

signed short gyro_x() { return asSigned(Gyro::instance()->xGyro()); }
signed short gyro_y() { return asSigned(Gyro::instance()->yGyro()); }
signed short gyro_z() { return asSigned(Gyro::instance()->zGyro()); }
int gyro_calibrate() { return calibrationResult(Gyro::instance()->calibrate()); }

signed short magneto_x() { return asSigned(Magneto::instance()->xMagneto()); }
signed short magneto_y() { return asSigned(Magneto::instance()->yMagneto()); }
signed short magneto_z() { return asSigned(Magneto::instance()->zMagneto()); }
int magneto_calibrate() { return calibrationResult(Magneto::instance()->calibrate()); }
