/**
 * The area of a circle.
 * @param {number} r the radius
 * @returns {number}
 */
export function area(r) {
  return Math.PI * r * r;
}

export const unit = { name: 'unit', radius: 1 };
