import { first } from './names.js';
import { second } from './names.js';

export const both = second + second;
