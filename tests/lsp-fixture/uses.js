import { Registry } from './registry.js';

export const registry = new Registry();
registry.add('one');
