#ifndef PELLAR_PELLAR_H
#define PELLAR_PELLAR_H
/* The whole C API of the robot library. */

#include <pellar/accel.h>
#include <pellar/analog.h>
#include <pellar/audio.h>
#include <pellar/battery.h>
#include <pellar/button.h>
#include <pellar/camera.h>
#include <pellar/create.h>
#include <pellar/digital.h>
#include <pellar/drone.h>
#include <pellar/gyro.h>
#include <pellar/ir.h>
#include <pellar/magneto.h>
#include <pellar/motors.h>
#include <pellar/robot.h>
#include <pellar/servo.h>
#include <pellar/thread.h>
#include <pellar/util.h>
#include <pellar/wait_for.h>

#endif
