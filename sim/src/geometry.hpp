#pragma once
// Plane geometry of the world: points, segments, rays and polygons, in metres.

#include <cmath>
#include <vector>

namespace sim {

struct vec2 {
    double x = 0;
    double y = 0;
};

inline vec2 operator+(vec2 a, vec2 b) { return {a.x + b.x, a.y + b.y}; }
inline vec2 operator-(vec2 a, vec2 b) { return {a.x - b.x, a.y - b.y}; }
inline vec2 operator*(vec2 a, double k) { return {a.x * k, a.y * k}; }
inline double dot(vec2 a, vec2 b) { return a.x * b.x + a.y * b.y; }
inline double cross(vec2 a, vec2 b) { return a.x * b.y - a.y * b.x; }
inline double length(vec2 a) { return std::hypot(a.x, a.y); }
inline vec2 rotated(vec2 a, double angle) {
    const double c = std::cos(angle), s = std::sin(angle);
    return {c * a.x - s * a.y, s * a.x + c * a.y};
}

struct segment {
    vec2 a;
    vec2 b;
};

// The point of `s` nearest to `p`.
inline vec2 closest_point(const segment& s, vec2 p) {
    const vec2 d = s.b - s.a;
    const double len2 = dot(d, d);
    if (len2 <= 0) return s.a;
    double t = dot(p - s.a, d) / len2;
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    return s.a + d * t;
}

inline double distance(const segment& s, vec2 p) { return length(p - closest_point(s, p)); }

// Distance along the unit direction `dir` from `origin` to `s`, or a negative value when
// the ray misses it.
inline double ray_hit(vec2 origin, vec2 dir, const segment& s) {
    const vec2 e = s.b - s.a;
    const double denom = cross(dir, e);
    if (std::abs(denom) < 1e-12) return -1;
    const vec2 w = s.a - origin;
    const double t = cross(w, e) / denom;
    const double u = cross(w, dir) / denom;
    return (t >= 0 && u >= 0 && u <= 1) ? t : -1;
}

// Even-odd rule; a point on the boundary may fall either way.
inline bool inside(const std::vector<vec2>& polygon, vec2 p) {
    bool in = false;
    for (std::size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
        const vec2 a = polygon[i], b = polygon[j];
        if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) in = !in;
    }
    return in;
}

// Wraps an angle into (-pi, pi].
inline double wrap_angle(double a) {
    a = std::remainder(a, 2 * M_PI);
    return a <= -M_PI ? a + 2 * M_PI : a;
}

} // namespace sim
