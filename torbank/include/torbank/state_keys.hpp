#pragma once
// The names torbank and its readers share: the topics of the robot state and its commands,
// and the keys of their documents. Whoever writes or reads one of these documents names its
// keys from here, so that a rename cannot part writer and reader.

namespace torbank_keys {

namespace topic {
constexpr const char* RobotStates = "robot/robot_states";
constexpr const char* TorbankState = "torbank/torbank_state";
constexpr const char* SetTorbankState = "torbank/set_torbank_state";
constexpr const char* SetDigitalState = "robot/set_digital_state";
constexpr const char* SetMotorState = "robot/set_motor_state";
constexpr const char* SetPidState = "robot/set_pid_state";
constexpr const char* SetServoState = "robot/set_servo_state";
constexpr const char* CommandErrors = "torbank/command_errors";
constexpr const char* Stop = "robot/stop";
// The latching emergency stop: pellar-estop's state, and the command that releases it.
constexpr const char* Estop = "robot/estop";
constexpr const char* EstopReset = "robot/estop_reset";
} // namespace topic

// The robot state document, published on topic::RobotStates.
namespace state {
constexpr const char* AnalogStates = "analog_states";
constexpr const char* BatteryState = "battery_state";
constexpr const char* Capacity = "capacity";
constexpr const char* RawAdc = "raw_adc";
constexpr const char* DigitalStates = "digital_states";
constexpr const char* Value = "value";   // analog and digital arrays
constexpr const char* Output = "output"; // digital array
constexpr const char* ImuState = "imu_state";
constexpr const char* AccelState = "accel_state";
constexpr const char* GyroState = "gyro_state";
constexpr const char* MagnetoState = "magneto_state";
constexpr const char* X = "x";
constexpr const char* Y = "y";
constexpr const char* Z = "z";
constexpr const char* Calibrated = "calibrated";
constexpr const char* MotorStates = "motor_states";
constexpr const char* MotorState = "motor_state";
constexpr const char* Mode = "mode";
constexpr const char* Direction = "direction";
constexpr const char* Position = "position"; // motor entries and the servo array
constexpr const char* Velocity = "velocity";
constexpr const char* GoalPosition = "goal_position";
constexpr const char* GoalVelocity = "goal_velocity";
constexpr const char* Power = "power";
constexpr const char* Done = "done";
constexpr const char* PidActive = "pid_active";
constexpr const char* Stop = "stop";
constexpr const char* ServoStates = "servo_states";
constexpr const char* Enabled = "enabled";
constexpr const char* Leased = "leased";             // motor entries and the servo array
constexpr const char* LeaseLeftMs = "lease_left_ms"; // motor entries and the servo array
constexpr const char* PidStates = "pid_states";
constexpr const char* PidState = "pid_state";
constexpr const char* Seq = "seq";
constexpr const char* UpdateCount = "update_count";
constexpr const char* FirmwareVersion = "firmware_version";
// Dotted paths for readers that look a value up from the top of the document.
constexpr const char* BatteryCapacityPath = "battery_state.capacity";
} // namespace state

// The PID gains, in the state's pid_state entries and in the commands of topic::SetPidState.
namespace gain {
constexpr const char* P = "p";
constexpr const char* I = "i";
constexpr const char* D = "d";
constexpr const char* Pd = "pd";
constexpr const char* Id = "id";
constexpr const char* Dd = "dd";
} // namespace gain

// torbank's settings, in its topic::TorbankState document and topic::SetTorbankState commands.
namespace settings {
constexpr const char* UpdateDelay = "update_delay";
constexpr const char* LowVoltageThreshold = "low_voltage_threshold";
} // namespace settings

// The port-addressed commands.
namespace command {
constexpr const char* Port = "port";
constexpr const char* Value = "value";   // digital
constexpr const char* Output = "output"; // digital
constexpr const char* Mode = "mode";
constexpr const char* Direction = "direction";
constexpr const char* ResetPosition = "reset_position";
constexpr const char* PositionGoal = "position_goal";
constexpr const char* VelocityGoal = "velocity_goal";
constexpr const char* Power = "power";
constexpr const char* Stop = "stop";
constexpr const char* Position = "position"; // servo
constexpr const char* Enabled = "enabled";   // servo
constexpr const char* LeaseMs = "lease_ms";  // motor and servo
} // namespace command

// pellar-estop's state on topic::Estop: {"engaged": bool, "since": double}, "since" the
// press in seconds since the Unix epoch (0 when not engaged).
namespace estop {
constexpr const char* Engaged = "engaged";
constexpr const char* Since = "since";
} // namespace estop

// A refusal on topic::CommandErrors.
namespace command_error {
constexpr const char* Topic = "topic";
constexpr const char* Error = "error";
constexpr const char* Sender = "sender";
constexpr const char* Stamp = "stamp";
constexpr const char* Seconds = "seconds";
constexpr const char* Microseconds = "microseconds";
} // namespace command_error

} // namespace torbank_keys
