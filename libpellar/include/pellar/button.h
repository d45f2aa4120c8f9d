#ifndef PELLAR_BUTTON_H
#define PELLAR_BUTTON_H
/* The controller's buttons (see button.hpp for where presses come from). State functions
 * return 1 or 0. A *_clicked function returns whether the button was pressed and, when it
 * was, returns only after that press has ended. */

#include <pellar/export.h>

PELLAR_BEGIN_DECLS

int a_button(void);
int b_button(void);
int c_button(void);
int x_button(void);
int y_button(void);
int z_button(void);
int side_button(void);
int black_button(void); /* the side button */

int a_button_clicked(void);
int b_button_clicked(void);
int c_button_clicked(void);
int x_button_clicked(void);
int y_button_clicked(void);
int z_button_clicked(void);
int side_button_clicked(void);

/* 1 as soon as one of A, B, C, X, Y, Z, side (in that order) is pressed. */
int any_button(void);

/* The text pointer is kept as given: it must stay valid while the label is shown. */
void set_a_button_text(const char* text);
void set_b_button_text(const char* text);
void set_c_button_text(const char* text);
void set_x_button_text(const char* text);
void set_y_button_text(const char* text);
void set_z_button_text(const char* text);

void set_extra_buttons_visible(int visible);
void extra_buttons_show(void);
void extra_buttons_hide(void);
int get_extra_buttons_visible(void);

PELLAR_END_DECLS

#endif
