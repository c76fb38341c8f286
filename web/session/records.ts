// Records of the sign-in exchange, as the service answers them.

// The signed-in user, kept whole in "auth.json": members the service adds stay in it.
export interface User {
  id: string;
  name: string;
  roles: string[];
  [extra: string]: unknown;
}

// Body of the sign-in request; the members are sent exactly as typed.
export interface LoginRequest {
  email: string;
  password: string;
}

export interface LoginResponse {
  // A JSON web token whose second part carries the TokenClaims.
  token: string;
  user: User;
}

export interface TokenClaims {
  // Expiry moment in seconds since 1970-01-01 00:00 UTC.
  exp?: number;
}
