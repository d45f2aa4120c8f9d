#pragma once
// The board's LED on digital line 12. Each call makes its own exchanges; main thread only.

// Makes the LED line an output (read-modify-write of the direction register), then pauses 1 ms.
void config_led();
// Switches the LED on for 20 ms and off again for 20 ms.
void blink_led();
