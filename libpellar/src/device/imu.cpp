/*
 * Reads the accelerometer, gyroscope and magnetometer, one register per axis, through a shared
 * helper. Nothing is cached, so x, y and z fetched in turn are separate reads and may belong to
 * different moments.
 */
#include "device/imu.hpp"

#include "device/link.hpp"

namespace Private {

namespace {
// A reading of -1 arrives as 65535 until the caller converts it to signed 16 bits.
uint16_t axis(uint8_t address) { return link().readRegister16b(address); }
} // namespace

Accel* Accel::instance() {
    static Accel accel;
    return &accel;
}
uint16_t Accel::xAccel() { return axis(regs::AccelX); }
uint16_t Accel::yAccel() { return axis(regs::AccelY); }
uint16_t Accel::zAccel() { return axis(regs::AccelZ); }
bool Accel::calibrate() { return true; }

Gyro* Gyro::instance() {
    static Gyro gyro;
    return &gyro;
}
uint16_t Gyro::xGyro() { return axis(regs::GyroX); }
uint16_t Gyro::yGyro() { return axis(regs::GyroY); }
uint16_t Gyro::zGyro() { return axis(regs::GyroZ); }
bool Gyro::calibrate() { return true; }

Magneto* Magneto::instance() {
    static Magneto magneto;
    return &magneto;
}
uint16_t Magneto::xMagneto() { return axis(regs::MagnetoX); }
uint16_t Magneto::yMagneto() { return axis(regs::MagnetoY); }
uint16_t Magneto::zMagneto() { return axis(regs::MagnetoZ); }
bool Magneto::calibrate() { return true; }

} // namespace Private
