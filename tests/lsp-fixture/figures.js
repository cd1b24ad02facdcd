// Figures that share a base class, for type definitions and implementations.
export class Figure {
  /** @returns {number} */
  area() {
    return 0;
  }
}

export class Square extends Figure {
  /** @param {number} side */
  constructor(side) {
    super();
    this.side = side;
  }

  area() {
    return this.side * this.side;
  }
}

export class Disc extends Figure {
  area() {
    return 3;
  }
}

/** @param {Figure[]} figures */
export function largest(figures) {
  return Math.max(...figures.map((f) => f.area()));
}
