import { area, unit } from './shapes.js';

const obj = { alpha: 1, beta: 'two', gamma() { return 3; } };
const total = area(unit.radius) + area(obj.alpha);
const pair = ['😀😀', area, unit];

export { total, pair };
