#!/usr/bin/env python3
"""What the C examples do, in Python: read a module's channels in their units, drive an analog output,
switch digital outputs and read counters, and save the configuration to a file.

Usage: module_tour.py a.b.c.d[:port] [VALUE] [--save FILE]
  thermocouple, voltage/current or RTD module: prints every channel in its unit
  analog output module: drives channel 0 to VALUE (volts or mA, by its range; 2.5 by default)
  digital I/O module: switches do0 and do2 on, the others off, and prints the counters
With --save FILE the module's whole configuration is written to FILE as JSON.
"""
import argparse
import json
import sys

import tarvix


def main() -> int:
    parser = argparse.ArgumentParser(description="Read and drive a Tarvix module.")
    parser.add_argument("address", help="a.b.c.d[:port]")
    parser.add_argument("value", nargs="?", type=float, default=2.5, help="analog output value")
    parser.add_argument("--save", metavar="FILE", help="write the module's configuration here")
    args = parser.parse_args()
    try:
        with tarvix.connect(args.address) as module:
            print(f"{module.model} firmware {module.firmware} at {module.address}")
            if isinstance(module, tarvix.InputModule):
                unit = module.input_range.unit
                print(f"range {int(module.input_range)}: {module.input_range.label}")
                for channel, value in enumerate(module.values()):
                    print(f"channel {channel}: {value:.1f} {unit}")
            elif isinstance(module, tarvix.AnalogOutput):
                module.write_output(0, args.value)
                out_range = module.output_config().ranges[0]
                print(f"channel 0 ({out_range.label}): {module.outputs()[0]:.3f} {out_range.unit}")
            elif isinstance(module, tarvix.DigitalIO):
                module.set_outputs({0, 2})
                state = module.read_io()
                print("outputs on:", " ".join(f"do{n}" for n in sorted(state.outputs)) or "none")
                print("inputs on:", " ".join(f"di{n}" for n in sorted(state.inputs)) or "none")
                for channel, count in enumerate(module.counters()):
                    print(f"counter{channel}: {count}")
            if args.save:
                with open(args.save, "w", encoding="utf-8") as file:
                    json.dump(module.save_config(), file, indent=2)
                print(f"configuration saved to {args.save}")
    except tarvix.Error as error:
        print(f"{args.address}: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
