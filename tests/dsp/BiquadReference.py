#!/usr/bin/env python3
# Independent evaluation of the filters' first outputs for an impulse of 10000
# at the start of a block, the expectations of BiquadFilterTest: the cookbook
# coefficients, inputs scaled by 0.8, Direct Form I in double precision, and
# every output truncated toward zero.
import math

RADIANS_PER_SAMPLE_PER_HZ = 0.0001424758276643991


def coefficients(kind, frequency_hz, q):
    w0 = frequency_hz * RADIANS_PER_SAMPLE_PER_HZ
    c, s = math.cos(w0), math.sin(w0)
    alpha = s / (2 * q)
    if kind == "band-pass":
        b = (alpha, 0.0, -alpha)
    else:
        b = ((1 + c) / 2, -(1 + c), (1 + c) / 2)
    a0, a1, a2 = 1 + alpha, -2 * c, 1 - alpha
    return b[0] / a0, b[1] / a0, b[2] / a0, a1 / a0, a2 / a0


def impulse_response(kind, frequency_hz, q, count=6):
    b0, b1, b2, a1, a2 = coefficients(kind, frequency_hz, q)
    x1 = x2 = y1 = y2 = 0.0
    outputs = []
    for sample in [10000] + [0] * (count - 1):
        x = sample * 0.8
        y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2
        x2, x1, y2, y1 = x1, x, y1, y
        outputs.append(int(max(-32767.0, min(32767.0, y))))
    return outputs


print("band-pass", impulse_response("band-pass", 1000.0, 2.0))
print("high-pass", impulse_response("high-pass", 15000.0, 10.0))
