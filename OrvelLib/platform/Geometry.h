#pragma once

namespace orvel {

// Plain geometry in points or pixels, shared by every layer from the platform up.

struct PointD {
    double x = 0;
    double y = 0;
    bool operator==(const PointD&) const = default;
};

struct SizeD {
    double width = 0;
    double height = 0;
    bool operator==(const SizeD&) const = default;
};

struct RectD {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const RectD&) const = default;

    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    // Minimum edges inside, maximum edges outside.
    bool contains(double px, double py) const
    {
        return width > 0 && height > 0 && px >= x && px < x + width && py >= y && py < y + height;
    }
};

} // namespace orvel
