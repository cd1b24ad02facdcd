// Uses of the figures: a type to go to, a base class to find the implementations of.
import { Figure, Square, largest } from './figures.js';

const sq = new Square(2);
/** @type {Figure} */
const some = sq;
export const biggest = largest([sq, some]);
